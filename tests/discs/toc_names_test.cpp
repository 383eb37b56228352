#include "discs/toc_names.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkor {
namespace {

struct TocCase {
  const char* label;
  std::string text;
  std::optional<std::string> want;
};

TEST(TocNamesTest, RelativeFileNamesBecomeAbsoluteAndNothingElseChanges) {
  const TocCase cases[] = {
      {"FILE, AUDIOFILE and DATAFILE",
       "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 0 00:01:00\nAUDIOFILE \"sub/b.wav\" 0\n"
       "TRACK MODE1\nDATAFILE \"c.iso\"\n",
       "CD_DA\nTRACK AUDIO\nFILE \"/disc/a.bin\" 0 00:01:00\nAUDIOFILE \"/disc/sub/b.wav\" 0\n"
       "TRACK MODE1\nDATAFILE \"/disc/c.iso\"\n"},
      {"absolute names stay", "TRACK AUDIO\nFILE \"/x/a.bin\" 0\n", std::nullopt},
      {"a title that says FILE is no FILE line",
       "CD_TEXT { TITLE \"FILE \\\"x\\\"\" }\nTRACK AUDIO\n  FILE \"a.bin\" 0\r\n",
       "CD_TEXT { TITLE \"FILE \\\"x\\\"\" }\nTRACK AUDIO\n  FILE \"/disc/a.bin\" 0\r\n"},
      {"no files", "CD_DA\n", std::nullopt},
  };
  for (const TocCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tocWithAbsoluteNames(c.text, "/disc"), c.want);
  }
}

}  // namespace
}  // namespace pelkor
