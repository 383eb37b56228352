#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "support/make_disc_fixture.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor {
namespace {

using testing::MakeDiscTest;
using testing::readWholeFile;

std::string sectorAt(const std::string& bin, int32_t lba) {
  return bin.substr(static_cast<std::size_t>(lba) * kSectorBytes, kSectorBytes);
}

TEST_F(MakeDiscTest, CueSheetListsTracksWithThePregapAsIndexZero) {
  std::string cue =
      make("disc", {"--pregap", "150", "data:300", "music:00:04:00", "tone:100", "data:200"});
  EXPECT_EQ(readWholeFile(cue),
            "FILE \"disc.bin\" BINARY\n"
            "  TRACK 01 MODE1/2352\n"
            "    INDEX 00 00:00:00\n"
            "    INDEX 01 00:02:00\n"
            "  TRACK 02 AUDIO\n"
            "    INDEX 01 00:06:00\n"
            "  TRACK 03 AUDIO\n"
            "    INDEX 01 00:10:00\n"
            "  TRACK 04 MODE1/2352\n"
            "    INDEX 01 00:11:25\n");
  EXPECT_EQ(std::filesystem::file_size(binOf(cue)), (150u + 300 + 300 + 100 + 200) * kSectorBytes);
}

TEST_F(MakeDiscTest, EverySectorIsTheSyntheticSectorOfItsAbsoluteLba) {
  std::string cue = make("disc", {"--seed", "77", "--pregap", "5", "music:6", "noise:4",
                                  "silence:3", "tone:2", "data:3"});
  std::string bin = readWholeFile(binOf(cue));
  ASSERT_EQ(bin.size(), 23 * kSectorBytes);
  struct Run {
    TrackKind kind;
    int32_t first, end;
  };
  // The pregap is the hidden music track.
  const Run runs[] = {{TrackKind::music, 0, 11},
                      {TrackKind::noise, 11, 15},
                      {TrackKind::silence, 15, 18},
                      {TrackKind::tone, 18, 20},
                      {TrackKind::data, 20, 23}};
  uint8_t want[kSectorBytes];
  for (const Run& run : runs) {
    for (int32_t lba = run.first; lba < run.end; ++lba) {
      fillSyntheticSector(run.kind, 77, lba, want);
      EXPECT_EQ(sectorAt(bin, lba), std::string(reinterpret_cast<char*>(want), kSectorBytes))
          << trackKindName(run.kind) << " at LBA " << lba;
    }
  }
}

TEST_F(MakeDiscTest, SameSeedSameBytesOtherSeedOtherMusic) {
  std::string a = readWholeFile(binOf(make("a", {"--seed", "9", "music:40", "noise:10"})));
  std::string b = readWholeFile(binOf(make("b", {"--seed", "9", "music:40", "noise:10"})));
  std::string c = readWholeFile(binOf(make("c", {"--seed", "10", "music:40", "noise:10"})));
  EXPECT_TRUE(a == b);
  ASSERT_EQ(a.size(), c.size());
  EXPECT_NE(sectorAt(a, 0), sectorAt(c, 0));
  EXPECT_NE(sectorAt(a, 45), sectorAt(c, 45));
}

TEST_F(MakeDiscTest, TrackKindsHaveTheirShapes) {
  std::string bin =
      readWholeFile(binOf(make("disc", {"silence:20", "tone:20", "music:300", "data:2"})));
  for (int32_t lba = 0; lba < 20; ++lba)
    EXPECT_EQ(sectorAt(bin, lba), std::string(kSectorBytes, '\0')) << "silence at " << lba;

  // The tone repeats every 147 frames, so every sector is the same and not silent.
  std::string tone = bin.substr(20 * kSectorBytes, 20 * kSectorBytes);
  constexpr std::size_t kPeriodBytes = 147 * kFrameBytes;
  EXPECT_NE(sectorAt(bin, 20), std::string(kSectorBytes, '\0'));
  for (std::size_t i = kPeriodBytes; i < tone.size(); ++i)
    ASSERT_EQ(tone[i], tone[i - kPeriodBytes]) << "tone byte " << i;
  EXPECT_NE(tone.substr(0, kPeriodBytes / 2), tone.substr(kPeriodBytes / 2, kPeriodBytes / 2));

  // Music: no two sectors alike, which the overlap search relies on.
  std::set<std::string> music;
  for (int32_t lba = 40; lba < 340; ++lba) music.insert(sectorAt(bin, lba));
  EXPECT_EQ(music.size(), 300u);

  // Data: sync pattern, then the BCD address of LBA 341 (00:06:41) and mode 1.
  std::string data = sectorAt(bin, 341);
  EXPECT_EQ(data.substr(0, 12), std::string("\0", 1) + std::string(10, '\xFF') + '\0');
  EXPECT_EQ(data.substr(12, 4), std::string("\x00\x06\x41\x01", 4));
}

TEST_F(MakeDiscTest, LengthsInMinutesSecondsFrames) {
  std::string cue = make("disc", {"silence:01:02:03", "silence:7"});
  EXPECT_EQ(std::filesystem::file_size(binOf(cue)), (4500u + 150 + 3 + 7) * kSectorBytes);
  EXPECT_NE(readWholeFile(cue).find("TRACK 02 AUDIO\n    INDEX 01 01:02:03\n"), std::string::npos);
}

TEST_F(MakeDiscTest, BadArgumentsPrintUsageAndExitTwo) {
  std::string out = (dir_ / "x.cue").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {out},
      {out, "music"},
      {out, "flute:10"},
      {out, "music:0"},
      {out, "music:x"},
      {out, "music:10x"},
      {out, "music:-5"},
      {out, "music:00:60:00"},
      {out, "music:00:00:75"},
      {out, "music:1:2"},
      {"--seed", "abc", out, "music:10"},
      {"--seed", "-1", out, "music:10"},
      {"--pregap", "1:2", out, "music:10"},
      {out, "music:10", "--seed"},
      {"--loud", out, "music:10"},
      {out, "music:101:00:00"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    testing::ToolRun r = run(args);
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_NE(r.errors.find("usage: make_disc"), std::string::npos) << shown;
  }
  std::vector<std::string> tooMany = {out};
  for (int i = 0; i < 100; ++i) tooMany.push_back("silence:1");
  EXPECT_EQ(run(tooMany).exitCode, 2);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(MakeDiscTest, NinetyNineTracksAreAccepted) {
  std::vector<std::string> args;
  for (int i = 0; i < 99; ++i) args.push_back("silence:1");
  std::string cue = make("disc", args);
  EXPECT_NE(readWholeFile(cue).find("TRACK 99 AUDIO\n    INDEX 01 00:01:23\n"), std::string::npos);
}

TEST_F(MakeDiscTest, WriteFailureNamesTheFileAndExitsOne) {
  std::string out = (dir_ / "missing" / "x.cue").string();
  testing::ToolRun r = run({out, "music:10"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find((dir_ / "missing" / "x.bin").string()), std::string::npos) << r.errors;
  EXPECT_EQ(r.errors.find("usage"), std::string::npos);
}

}  // namespace
}  // namespace pelkor
