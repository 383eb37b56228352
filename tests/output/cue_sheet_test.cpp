#include "output/cue_sheet.h"

#include <libcue.h>

#include <memory>

#include "output_fixture.h"

namespace pelkor::testing {
namespace {

CueTrack track(uint8_t number, int64_t start, std::optional<int64_t> pregap = std::nullopt) {
  CueTrack t;
  t.number = number;
  t.startSector = start;
  t.pregapSector = pregap;
  return t;
}

// Four tracks as recorded from sector 0 (track 1's INDEX 01): pregaps before
// tracks 2 and 4, CD-Text, flags and an ISRC.
CueSheetData fourTracks() {
  CueSheetData sheet;
  sheet.freedbDiscId = "2a03c404";
  sheet.musicBrainzDiscId = "lwHl8fGzJyLXQR33ug60E8jhf4k-";
  sheet.catalog = "0123456789012";
  sheet.title = "An Album";
  sheet.performer = "A Band";
  sheet.tracks = {track(1, 0), track(2, 15000, 14850), track(3, 27000), track(4, 40000, 39700)};
  sheet.tracks[0].title = "First";
  sheet.tracks[0].isrc = "USRC17607839";
  sheet.tracks[1].flags.preEmphasis = true;
  sheet.tracks[1].flags.copyPermitted = true;
  sheet.tracks[3].flags.fourChannel = true;
  return sheet;
}

// cuebreakpoints writes m:ss.ff.
std::string breakpoint(int64_t sectors) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(sectors / 4500),
                static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
  return text;
}

TEST(CueSheet, TextOfAOneFileSheet) {
  CueSheetData sheet = fourTracks();
  sheet.files = {{"track01.wav", 0}};
  EXPECT_EQ(cueSheetText(sheet),
            "REM DISCID 2a03c404\n"
            "REM MUSICBRAINZ_DISCID lwHl8fGzJyLXQR33ug60E8jhf4k-\n"
            "CATALOG 0123456789012\n"
            "PERFORMER \"A Band\"\n"
            "TITLE \"An Album\"\n"
            "FILE \"track01.wav\" WAVE\n"
            "  TRACK 01 AUDIO\n"
            "    TITLE \"First\"\n"
            "    ISRC USRC17607839\n"
            "    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n"
            "    FLAGS PRE DCP\n"
            "    INDEX 00 03:18:00\n"
            "    INDEX 01 03:20:00\n"
            "  TRACK 03 AUDIO\n"
            "    INDEX 01 06:00:00\n"
            "  TRACK 04 AUDIO\n"
            "    FLAGS 4CH\n"
            "    INDEX 00 08:49:25\n"
            "    INDEX 01 08:53:25\n");
}

TEST(CueSheet, HiddenTrackFileHoldsTrackOnesPregap) {
  CueSheetData sheet;
  sheet.tracks = {track(1, 300, 0), track(2, 1000)};
  sheet.files = {{"track00.wav", 0}, {"track01.wav", 300}, {"track02.wav", 1000}};
  EXPECT_EQ(cueSheetText(sheet),
            "FILE \"track00.wav\" WAVE\n"
            "  TRACK 01 AUDIO\n"
            "    INDEX 00 00:00:00\n"
            "FILE \"track01.wav\" WAVE\n"
            "    INDEX 01 00:00:00\n"
            "FILE \"track02.wav\" WAVE\n"
            "  TRACK 02 AUDIO\n"
            "    INDEX 01 00:00:00\n");
}

TEST(CueSheet, TimesAndFieldsThatCannotBeWritten) {
  EXPECT_EQ(cueTime(0), "00:00:00");
  EXPECT_EQ(cueTime(74), "00:00:74");
  EXPECT_EQ(cueTime(75 * 60 * 100 + 75 + 1), "100:01:01");

  CueSheetData sheet;
  sheet.freedbDiscId = "not hex!";
  sheet.catalog = "12345";
  sheet.title = "Two\r\nFILE \"evil.wav\" WAVE";
  sheet.performer = "NEL\xc2\x85OSC\x9d";  // C1 in UTF-8, and as a byte of ISO 8859-1
  sheet.tracks = {track(1, 0)};
  sheet.tracks[0].isrc = "too short";
  sheet.tracks[0].title = "ends in \\\\";  // two backslashes
  sheet.files = {{"track01.wav", 0}};
  EXPECT_EQ(cueSheetText(sheet),
            "PERFORMER \"NEL OSC \"\n"
            "TITLE \"Two  FILE 'evil.wav' WAVE\"\n"
            "FILE \"track01.wav\" WAVE\n"
            "  TRACK 01 AUDIO\n"
            "    TITLE \"ends in   \"\n"
            "    INDEX 01 00:00:00\n");
}

class CueOnDisk : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    if (!haveTool("cuebreakpoints") || !haveTool("cueprint")) GTEST_SKIP() << "no cuetools";
  }
  std::string write(const CueSheetData& sheet) {
    const std::string path = at("track01.cue");
    writeFile(path, cueSheetText(sheet));
    return shellQuoted(path);
  }
};

TEST_F(CueOnDisk, OneFileSheetGivesTheDiscsBreakPoints) {
  CueSheetData sheet = fourTracks();
  sheet.files = {{"track01.wav", 0}};
  const std::string cue = write(sheet);
  CommandResult append = runCommand("cuebreakpoints --append-gaps " + cue);
  ASSERT_EQ(append.exitCode, 0) << append.out;
  EXPECT_EQ(append.out,
            breakpoint(15000) + "\n" + breakpoint(27000) + "\n" + breakpoint(40000) + "\n");
  CommandResult prepend = runCommand("cuebreakpoints --prepend-gaps " + cue);
  EXPECT_EQ(prepend.out,
            breakpoint(14850) + "\n" + breakpoint(27000) + "\n" + breakpoint(39700) + "\n");
  CommandResult info = runCommand("cueprint -d '%N %P %T\\n' -t '%n %t %i\\n' " + cue);
  EXPECT_EQ(info.out, "4 A Band An Album\n1 First USRC17607839\n2  \n3  \n4  \n") << info.out;
}

// One file per track from its INDEX 01, with each pregap at the end of the
// file before. cuetools refuses sheets with a FILE line before a TRACK after
// the first one (it counts too many files), so libcue reads them.
TEST(CueSheet, SplitSheetReadByLibcueNamesEachTracksFileAndPregap) {
  CueSheetData sheet = fourTracks();
  sheet.files = {
      {"track01.wav", 0}, {"track02.wav", 15000}, {"track03.wav", 27000}, {"track04.wav", 40000}};
  const std::string text = cueSheetText(sheet);
  std::unique_ptr<Cd, decltype(&cd_delete)> cd(cue_parse_string(text.c_str()), &cd_delete);
  ASSERT_NE(cd, nullptr) << text;
  ASSERT_EQ(cd_get_ntrack(cd.get()), 4);
  struct Want {
    const char* file;
    long indexZero;  // in the file before, at its end; -1 for none
  };
  const Want want[] = {{"track01.wav", -1},
                       {"track02.wav", 14850},
                       {"track03.wav", -1},
                       {"track04.wav", 39700 - 27000}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i + 1);
    Track* t = cd_get_track(cd.get(), i + 1);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(track_get_filename(t), want[i].file);
    EXPECT_EQ(track_get_start(t), 0);  // INDEX 01 opens its file
    EXPECT_EQ(track_get_index(t, 0), want[i].indexZero);
  }
  // A track before a pregap ends where the pregap starts in its file.
  EXPECT_EQ(track_get_length(cd_get_track(cd.get(), 1)), 14850);
  EXPECT_EQ(track_get_length(cd_get_track(cd.get(), 3)), 39700 - 27000);
  EXPECT_TRUE(track_is_set_flag(cd_get_track(cd.get(), 2), FLAG_PRE_EMPHASIS));
  EXPECT_TRUE(track_is_set_flag(cd_get_track(cd.get(), 2), FLAG_COPY_PERMITTED));
  EXPECT_TRUE(track_is_set_flag(cd_get_track(cd.get(), 4), FLAG_FOUR_CHANNEL));
  EXPECT_STREQ(track_get_isrc(cd_get_track(cd.get(), 1)), "USRC17607839");
}

// The same sheet in one file, read by libcue as well.
TEST(CueSheet, OneFileSheetReadByLibcue) {
  CueSheetData sheet = fourTracks();
  sheet.files = {{"track01.wav", 0}};
  const std::string text = cueSheetText(sheet);
  std::unique_ptr<Cd, decltype(&cd_delete)> cd(cue_parse_string(text.c_str()), &cd_delete);
  ASSERT_NE(cd, nullptr) << text;
  ASSERT_EQ(cd_get_ntrack(cd.get()), 4);
  const long starts[] = {0, 15000, 27000, 40000};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(track_get_filename(cd_get_track(cd.get(), i + 1)), "track01.wav");
    EXPECT_EQ(track_get_index(cd_get_track(cd.get(), i + 1), 1), starts[i]);
  }
  EXPECT_EQ(track_get_index(cd_get_track(cd.get(), 2), 0), 14850);
}

// cuetools reads a split sheet when every later track has a pregap (each
// FILE line then stands inside a track): appending the gaps leaves every
// file one track; prepending them splits each pregap off the file before.
TEST_F(CueOnDisk, SplitSheetWithPregapsGivesPerFileBreakPoints) {
  CueSheetData sheet;
  sheet.tracks = {track(1, 0), track(2, 15000, 14850), track(3, 27000, 26000)};
  sheet.files = {{"track01.wav", 0}, {"track02.wav", 15000}, {"track03.wav", 27000}};
  const std::string cue = write(sheet);
  CommandResult append = runCommand("cuebreakpoints --append-gaps " + cue);
  EXPECT_EQ(append.exitCode, 0);
  EXPECT_EQ(append.out, "");
  CommandResult prepend = runCommand("cuebreakpoints --prepend-gaps " + cue);
  EXPECT_EQ(prepend.out, breakpoint(14850) + "\n" + breakpoint(26000 - 15000) + "\n");
}

}  // namespace
}  // namespace pelkor::testing
