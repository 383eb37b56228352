#include "cd/disc_text.h"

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
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(showableText(text), shown) << text;
}

TEST(Isrc, IsTwelveCapitalsAndDigits) {
  for (const char* good : {"USRC17607839", "GBAYE0000351"}) EXPECT_TRUE(isIsrc(good)) << good;
  for (const char* bad :
       {"", "USRC1760783", "USRC176078390", "usrc17607839", "US-RC1760783", "USRC1760783\x1b"})
    EXPECT_FALSE(isIsrc(bad)) << bad;
}

TEST(MakeTextShowable, CleansTheTextAndDropsWhatIsNoIsrc) {
  DiscLayout disc;
  disc.title = "Album\x1b[2J";
  disc.performer = "Band\n";
  disc.catalog = "0012345678905";
  TrackInfo good, bad;
  good.isrc = "USRC17607839";
  good.title = "One\x07";
  bad.isrc = "USRC1760783\x1b";
  bad.performer =
      "\x9b"
      "31m";
  disc.tracks = {good, bad};
  makeTextShowable(disc);
  EXPECT_EQ(disc.title, "Album [2J");
  EXPECT_EQ(disc.performer, "Band ");
  EXPECT_EQ(disc.catalog, "0012345678905");
  EXPECT_EQ(disc.tracks[0].isrc, "USRC17607839");
  EXPECT_EQ(disc.tracks[0].title, "One ");
  EXPECT_EQ(disc.tracks[1].isrc, "");
  EXPECT_EQ(disc.tracks[1].performer, " 31m");
}

}  // namespace
}  // namespace pelkor
