#include "discs/libcdio_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "support/make_disc_fixture.h"

namespace pelkor {
namespace {

using testing::MakeDiscTest;
using testing::readWholeFile;
using testing::writeWholeFile;

struct ExpectedTrack {
  int32_t startLba;
  bool isAudio;
};

struct LayoutCase {
  const char* label;
  std::vector<std::string> args;
  std::vector<ExpectedTrack> tracks;
  int32_t leadOutLba;
};

class LibcdioImageTest : public MakeDiscTest {
 protected:
  std::unique_ptr<DiscSource> open(const std::string& cue) {
    Result<std::unique_ptr<DiscSource>> source = openLibcdioSource(cue);
    EXPECT_TRUE(source.ok()) << source.reason();
    return source ? std::move(source).value() : nullptr;
  }
};

TEST_F(LibcdioImageTest, TrackTableMatchesTheImage) {
  const LayoutCase cases[] = {
      {"audio only",
       {"music:100", "tone:50", "silence:30"},
       {{0, true}, {100, true}, {150, true}},
       180},
      {"data first and last",
       {"data:60", "music:40", "data:20"},
       {{0, false}, {60, true}, {100, false}},
       120},
      {"hidden track pregap",
       {"--pregap", "75", "music:40", "noise:40"},
       {{75, true}, {115, true}},
       155},
      {"pregap before a data track",
       {"--pregap", "30", "data:50", "music:10"},
       {{30, false}, {80, true}},
       90},
      {"one sector", {"noise:1"}, {{0, true}}, 1},
  };
  int n = 0;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto source = open(make("disc" + std::to_string(n++), c.args));
    ASSERT_NE(source, nullptr);
    std::optional<DiscLayout> layout = source->layout();
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->firstTrack, 1);
    EXPECT_EQ(layout->lastTrack, c.tracks.size());
    ASSERT_EQ(layout->tracks.size(), c.tracks.size());
    for (std::size_t i = 0; i < c.tracks.size(); ++i) {
      EXPECT_EQ(layout->tracks[i].number, i + 1);
      EXPECT_EQ(layout->tracks[i].startLba, c.tracks[i].startLba) << "track " << i + 1;
      EXPECT_EQ(layout->tracks[i].isAudio, c.tracks[i].isAudio) << "track " << i + 1;
    }
    EXPECT_EQ(layout->leadOutLba, c.leadOutLba);
  }
}

TEST_F(LibcdioImageTest, SectorsAreTheBinBytesAtLbaTimesSectorSize) {
  std::string cue = make("disc", {"--pregap", "10", "music:50", "data:7", "noise:33"});
  std::string bin = readWholeFile(binOf(cue));
  auto source = open(cue);
  ASSERT_NE(source, nullptr);
  const int32_t sectors = static_cast<int32_t>(bin.size() / kSectorBytes);
  ASSERT_EQ(sectors, 100);
  struct Read {
    int32_t lba;
    uint32_t count;
  };
  // Whole blocks, single sectors, reads across track starts, the hidden
  // track, and reads that end exactly at the lead-out.
  const Read reads[] = {{0, 27}, {27, 27}, {54, 27}, {81, 19}, {0, 1},  {9, 2},
                        {59, 3}, {66, 2},  {99, 1},  {0, 100}, {40, 60}};
  for (const Read& r : reads) {
    std::vector<uint8_t> got(r.count * kSectorBytes, 0xA5);
    Result<void> result = source->readAudio(r.lba, r.count, got.data());
    ASSERT_TRUE(result.ok()) << "LBA " << r.lba << " x" << r.count << ": " << result.reason();
    EXPECT_TRUE(std::memcmp(got.data(), bin.data() + r.lba * kSectorBytes, got.size()) == 0)
        << "LBA " << r.lba << " x" << r.count;
  }
}

// Rippers' sheets rarely name their data file like the sheet itself.
TEST_F(LibcdioImageTest, CueSheetReadsTheFileItsFileLineNames) {
  std::string cue = make("disc", {"music:40", "noise:20"});
  std::string bin = readWholeFile(binOf(cue));
  std::filesystem::path data = dir_ / "Track Data.bin";
  std::filesystem::rename(binOf(cue), data);
  std::string sheet = readWholeFile(cue);
  std::size_t file = sheet.find("FILE ");
  ASSERT_NE(file, std::string::npos);
  sheet.replace(file, sheet.find('\n', file) - file, "FILE \"Track Data.bin\" BINARY");
  std::filesystem::path album = dir_ / "My Album.cue";
  writeWholeFile(album, sheet);
  std::filesystem::remove(cue);

  auto source = open(album.string());
  ASSERT_NE(source, nullptr);
  std::optional<DiscLayout> layout = source->layout();
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->tracks.size(), 2u);
  EXPECT_EQ(layout->leadOutLba, 60);
  std::vector<uint8_t> got(60 * kSectorBytes);
  ASSERT_TRUE(source->readAudio(0, 60, got.data()).ok());
  EXPECT_TRUE(std::memcmp(got.data(), bin.data(), got.size()) == 0);
  // The links it was opened through are gone again.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("pelkor-cue-", 0), std::string::npos)
        << entry.path();
  }
}

// A TOC sheet goes to Pelkor's own reader, which takes a raw file's samples
// as big-endian, as cdrdao does: the BIN's little-endian samples come out
// swapped.
TEST_F(LibcdioImageTest, CdrdaoTocOverTheSameBinReadsItsSectorsInCdrdaosByteOrder) {
  std::string cue = make("disc", {"music:100", "noise:50"});
  std::string bin = readWholeFile(binOf(cue));
  std::string toc = (dir_ / "disc.toc").string();
  std::string binPath = binOf(cue);
  writeWholeFile(toc, "CD_DA\n\nTRACK AUDIO\nFILE \"" + binPath +
                          "\" 0 00:01:25\n\nTRACK AUDIO\nFILE \"" + binPath +
                          "\" 00:01:25 00:00:50\n");
  auto source = open(toc);
  ASSERT_NE(source, nullptr);
  std::optional<DiscLayout> layout = source->layout();
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->tracks.size(), 2u);
  EXPECT_EQ(layout->tracks[1].startLba, 100);
  EXPECT_EQ(layout->leadOutLba, 150);
  std::vector<uint8_t> got(150 * kSectorBytes);
  ASSERT_TRUE(source->readAudio(0, 150, got.data()).ok());
  for (std::size_t i = 0; i + 1 < bin.size(); i += 2) std::swap(bin[i], bin[i + 1]);
  EXPECT_TRUE(std::memcmp(got.data(), bin.data(), got.size()) == 0);
  EXPECT_FALSE(source->readAudio(149, 2, got.data()).ok());
}

// Sheets name their files relative to their own folder, wherever the program
// runs from, and no copy of the sheet is left behind (SWAP: the BIN holds
// little-endian samples).
TEST_F(LibcdioImageTest, CdrdaoTocFindsRelativeFilesBesideItself) {
  std::string cue = make("disc", {"music:30", "noise:20"});
  std::string bin = readWholeFile(binOf(cue));
  std::filesystem::create_directories(dir_ / "album");
  std::filesystem::rename(binOf(cue), dir_ / "album" / "my disc.bin");
  std::string toc = (dir_ / "album" / "disc.toc").string();
  writeWholeFile(toc,
                 "CD_DA\n\nTRACK AUDIO\nFILE \"my disc.bin\" SWAP 0 00:00:30\n\n"
                 "TRACK AUDIO\nFILE \"my disc.bin\" SWAP 00:00:30 00:00:20\n");
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path("/");
  Result<std::unique_ptr<DiscSource>> opened = openLibcdioSource(toc);
  std::filesystem::current_path(here);
  ASSERT_TRUE(opened.ok()) << opened.reason();
  std::unique_ptr<DiscSource> source = std::move(opened).value();
  EXPECT_EQ(source->name(), toc);
  ASSERT_EQ(source->layout()->tracks.size(), 2u);
  EXPECT_EQ(source->layout()->leadOutLba, 50);
  std::vector<uint8_t> got(50 * kSectorBytes);
  ASSERT_TRUE(source->readAudio(0, 50, got.data()).ok());
  EXPECT_TRUE(std::memcmp(got.data(), bin.data(), got.size()) == 0);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("pelkor-toc-", 0), std::string::npos)
        << entry.path();
  }
}

TEST_F(LibcdioImageTest, ReadsOutsideTheDiscFail) {
  auto source = open(make("disc", {"music:40"}));
  ASSERT_NE(source, nullptr);
  struct Read {
    int32_t lba;
    uint32_t count;
  };
  // Each of these would once have come back "successful" with the buffer
  // only partly filled.
  const Read reads[] = {{38, 5}, {39, 2}, {40, 1}, {41, 1}, {1000, 27}, {-1, 2}, {-150, 1}};
  for (const Read& r : reads) {
    std::vector<uint8_t> buffer(r.count * kSectorBytes);
    Result<void> result = source->readAudio(r.lba, r.count, buffer.data());
    EXPECT_FALSE(result.ok()) << "LBA " << r.lba << " x" << r.count;
    EXPECT_NE(result.reason().find("disc.cue"), std::string::npos) << result.reason();
    EXPECT_NE(result.reason().find(std::to_string(r.lba)), std::string::npos) << result.reason();
    EXPECT_NE(result.reason().find("lead-out at 40"), std::string::npos) << result.reason();
  }
  EXPECT_TRUE(source->readAudio(40, 0, nullptr).ok());
}

TEST_F(LibcdioImageTest, ImagesAnswerLikeAStoppedDriveThatNeverChanges) {
  std::string cue = make("disc", {"music:10"});
  auto source = open(cue);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->name(), cue);
  EXPECT_TRUE(source->discPresent());
  EXPECT_EQ(source->mediaChanged(), MediaChange::notChanged);
  EXPECT_EQ(source->audioPlay(), AudioPlay::stopped);
  source->stopAudio();
  EXPECT_EQ(source->audioPlay(), AudioPlay::stopped);
  EXPECT_TRUE(source->rawReadSupported());
}

TEST_F(LibcdioImageTest, UnusableImagesGiveAReasonAndStayOffStderr) {
  std::string goodBin = readWholeFile(binOf(make("good", {"music:20"})));
  struct BadImage {
    const char* label;
    const char* file;
    std::string cue;  // empty: no file is written
    bool withBin;     // a valid 20-sector BIN beside it (libcdio takes the CUE's own name)
    const char* reasonHas;
  };
  const BadImage cases[] = {
      {"no such file", "missing.cue", "", false, "No such file"},
      // The BIN is not there.
      {"missing bin", "nobin.cue",
       "FILE \"nobin.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", false, "nobin.bin"},
      // Not a CUE sheet at all.
      {"garbage", "garbage.cue", "this is not a cue sheet\n\x01\x02\n", true, "unknown keyword"},
      // A track without an INDEX 01.
      {"no index", "noindex.cue", "FILE \"noindex.bin\" BINARY\n  TRACK 01 AUDIO\n", true,
       "track 1 has no INDEX 01"},
      // Track 2 starts past the end of the BIN.
      {"track past the end", "long.cue",
       "FILE \"long.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n",
       true, "holds only 20 sectors"},
      {"a directory", ".", "", false, "neither"},
      {"empty path", "", "", false, "no path"},
  };
  for (const BadImage& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = c.file[0] == '\0' ? "" : (dir_ / c.file).string();
    if (!c.cue.empty()) writeWholeFile(path, c.cue);
    if (c.withBin) writeWholeFile(binOf(path), goodBin);
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<DiscSource>> source = openLibcdioSource(path);
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(source.ok());
    const std::string& reason = source.reason();
    EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
    if (!path.empty()) {
      EXPECT_NE(reason.find(path), std::string::npos) << reason;
    }
    EXPECT_EQ(stderrText, "");
  }
}

// A crafted Nero image whose chunk claims almost 4 GB crashes libcdio; it
// goes to Pelkor's own reader, which refuses it, whatever the file is called.
TEST_F(LibcdioImageTest, NrgWithAChunkPastItsEndIsRefused) {
  std::string image(512, 'S');
  image += "CUEX";
  image += std::string("\xFF\xFF\xFF\xF0", 4);
  image.resize(1024 - 12, '\0');
  image += std::string("NER5\0\0\0\0\0\0\x02\x00", 12);
  for (const char* name : {"crafted.nrg", "crafted.img"}) {
    SCOPED_TRACE(name);
    std::string path = (dir_ / name).string();
    writeWholeFile(path, image);
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<DiscSource>> source = openLibcdioSource(path);
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(source.ok());
    const std::string& reason = source.reason();
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
    EXPECT_NE(reason.find("past the end of the file"), std::string::npos) << reason;
    EXPECT_EQ(stderrText, "");
  }
}

TEST_F(LibcdioImageTest, AliasesOfOneDriveAreListedOnce) {
  const std::filesystem::path sr0 = dir_ / "sr0";
  const std::filesystem::path sr1 = dir_ / "sr1";
  writeWholeFile(sr0, "a");
  writeWholeFile(sr1, "b");
  std::filesystem::create_symlink(sr0, dir_ / "cdrom");
  std::filesystem::create_symlink(sr1, dir_ / "dvd");
  const std::vector<std::string> listed = {(dir_ / "cdrom").string(),
                                           (dir_ / "dvd").string(),
                                           sr0.string(),
                                           (dir_ / "gone").string(),
                                           sr1.string(),
                                           (dir_ / "gone").string()};
  // The first name of each drive stays, in the listed order; names that do
  // not resolve are kept for the open to report.
  EXPECT_EQ(withoutAliases(listed),
            (std::vector<std::string>{(dir_ / "cdrom").string(), (dir_ / "dvd").string(),
                                      (dir_ / "gone").string(), (dir_ / "gone").string()}));
}

TEST(LibcdioDriveTest, DetectedDrivesOpenAndReportTheirDisc) {
  std::vector<std::string> drives = detectRealDrives();
  if (drives.empty()) GTEST_SKIP() << "no CD-ROM drive on this host";
  Result<std::unique_ptr<DiscSource>> opened = openLibcdioSource(drives.front());
  if (!opened) GTEST_SKIP() << "cannot open " << drives.front() << ": " << opened.reason();
  std::unique_ptr<DiscSource> drive = std::move(opened).value();
  EXPECT_EQ(drive->name(), drives.front());
  if (!drive->discPresent()) GTEST_SKIP() << "no disc in " << drives.front();
  std::optional<DiscLayout> layout = drive->layout();
  ASSERT_TRUE(layout.has_value());
  ASSERT_FALSE(layout->tracks.empty());
  EXPECT_GT(layout->leadOutLba, layout->tracks.back().startLba);
  std::vector<uint8_t> buffer(kSectorBytes);
  EXPECT_FALSE(drive->readAudio(layout->leadOutLba, 1, buffer.data()).ok());
}

}  // namespace
}  // namespace pelkor
