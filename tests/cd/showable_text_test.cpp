#include "cd/showable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkor {
namespace {

TEST(ShowableText, ControlCharactersBecomeSpacesAndTextStays) {
  const std::pair<std::string, std::string> cases[] = {
      {"Plain title", "Plain title"},
      {"\x1b]0;owned\x07Title", " ]0;owned Title"},  // a terminal's window title
      {"A\tB\r\nC\x7f", "A B  C "},
      {"Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5", "Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
      {"C1 \xc2\x9b"
       "2J in UTF-8",
       "C1  2J in UTF-8"},
      {"Latin-1 caf\xe9 and CSI \x9b"
       "2J",
       "Latin-1 caf\xe9 and CSI  2J"},
      {"cut short \xc3", "cut short \xc3"},
      {std::string("NUL\0inside", 10), "NUL inside"},
      // Every C1 control in UTF-8 (NEL, CSI, OSC, the first and the last) and
      // as a lone byte; the first character past them stays.
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9d\xc2\x9f|\xc2\xa0", "     |\xc2\xa0"},
      {"\x80\x85\x9b\x9d\x9f|\xa0\xff", "     |\xa0\xff"},
      {"\x1b]0;owned\x07\x1b[2J.wav", " ]0;owned  [2J.wav"},
      {"\xe2\x80\x8b zero width, \xef\xbb\xbf BOM, \xf4\x8f\xbf\xbf",
       "\xe2\x80\x8b zero width, \xef\xbb\xbf BOM, \xf4\x8f\xbf\xbf"},
      // No UTF-8: an overlong ESC and CSI, a surrogate, past U+10FFFF; their
      // bytes are ISO 8859-1, 0x80 to 0x9F blanked.
      {"\xe0\x80\x9b[2J \xc1\x9b \xed\xa0\x80 \xf4\x90\x80\x80",
       "\xe0  [2J \xc1  \xed\xa0  \xf4   "},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(showableText(text), shown) << text;
}

}  // namespace
}  // namespace pelkor
