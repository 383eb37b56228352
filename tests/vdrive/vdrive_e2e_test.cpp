// Unmodified programs against the virtual drive, run by with_vdrive: cd-info
// reads its table of contents, cd-paranoia rips a generated two-track disc,
// and pelkor rips through libcdio's Linux driver, exactly, with a read
// offset, with jitter and a cache, and without a disc. The drive's report
// tells how pelkor uses the device.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "cd/sizes.h"
#include "support/run_command.h"
#include "support/shell_quote.h"

namespace {

namespace fs = std::filesystem;
using pelkor::kFrameBytes;
using pelkor::kSectorBytes;
using pelkor::testing::haveTool;
using pelkor::testing::runCommand;
using pelkor::testing::shellQuoted;

constexpr std::size_t kWavHeader = 44;
constexpr int kTrack1 = 300;  // sectors
constexpr int kTrack2 = 200;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class WithVdrive : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ =
        new fs::path(fs::temp_directory_path() / ("pelkor-vdrive-e2e-" + std::to_string(getpid())));
    fs::create_directories(*root_);
    const fs::path cue = *root_ / "disc.cue";
    const std::string make = shellQuoted(PELKOR_MAKE_DISC) + " --seed 7 " +
                             shellQuoted(cue.string()) + " music:" + std::to_string(kTrack1) +
                             " noise:" + std::to_string(kTrack2);
    ASSERT_EQ(runCommand(make).exitCode, 0);
    bin_ = new std::string(readFile(*root_ / "disc.bin"));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
    delete bin_;
  }

  void SetUp() override {
    dir_ = *root_ / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }

  // Runs `program` in the test's folder against the disc with `options`;
  // the report is parsed into `report` (its last process's line).
  pelkor::testing::CommandResult run(const std::string& options, const std::string& program,
                                     bool foreign) {
    const fs::path reportPath = dir_ / "report.json";
    // Programs built without the sanitizers keep their leaks to themselves.
    const std::string leaks = foreign ? "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" " : "";
    const std::string command =
        "cd " + shellQuoted(dir_.string()) + " && " + leaks + shellQuoted(PELKOR_WITH_VDRIVE) +
        " --report " + shellQuoted(reportPath.string()) + " " +
        shellQuoted((*root_ / disc_).string() + options) + " -- " + program + " </dev/null";
    pelkor::testing::CommandResult result = runCommand(command);
    std::istringstream lines(readFile(reportPath));
    std::string line, last;
    while (std::getline(lines, line))
      if (!line.empty()) last = line;
    report_ = last.empty() ? YAML::Node() : YAML::Load(last);
    return result;
  }

  uint64_t packets(const char* opcode, const char* field = "count") const {
    const YAML::Node p = report_["packets"][opcode];
    return p ? p[field].as<uint64_t>() : 0;
  }

  // True when `audio` is the image's bytes from `startByte` shifted by d
  // samples, |d| <= range (zeros before the disc's start).
  bool contiguousRun(const std::string& audio, std::size_t startByte, int range,
                     int& landed) const {
    for (int d = -range; d <= range; ++d) {
      const int64_t from = static_cast<int64_t>(startByte) + d * int64_t{kFrameBytes};
      std::string expected;
      if (from < 0) expected.assign(static_cast<std::size_t>(-from), '\0');
      expected += bin_->substr(static_cast<std::size_t>(std::max<int64_t>(from, 0)),
                               audio.size() - expected.size());
      if (expected == audio) {
        landed = d;
        return true;
      }
    }
    return false;
  }

  inline static fs::path* root_ = nullptr;
  inline static std::string* bin_ = nullptr;
  fs::path dir_;
  std::string disc_ = "disc.cue";  // beside disc.bin
  YAML::Node report_;
};

TEST_F(WithVdrive, CdInfoListsTheTableOfContents) {
  if (!haveTool("cd-info")) GTEST_SKIP() << "cd-info (libcdio-utils) is not installed";
  const auto result = run("", "cd-info --no-header --no-cddb @DRIVE@", true);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("Vendor                      : PELKOR"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("CD-ROM Track List (1 - 2)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  1: 00:02:00  000000 audio"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  2: 00:06:00  000300 audio"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("170: 00:08:50  000500 leadout"), std::string::npos) << result.out;
  EXPECT_EQ(report_["toc_reads"].as<int>(), 1);
}

TEST_F(WithVdrive, CdParanoiaRipsBothTracksByteForByte) {
  if (!haveTool("cd-paranoia")) GTEST_SKIP() << "cd-paranoia is not installed";
  const auto result = run("", "cd-paranoia -q -d @DRIVE@ -r 1-2 both.raw", true);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::string raw = readFile(dir_ / "both.raw");
  EXPECT_EQ(raw.size(), bin_->size());
  EXPECT_TRUE(raw == *bin_) << "cd-paranoia's rip differs from the image";
  EXPECT_GT(packets("0xbe"), 0u);
}

struct PelkorCase {
  const char* name;
  const char* options;   // the drive's
  const char* switches;  // pelkor's
  int jitter;            // the first read may land this many samples off
};

class PelkorRips : public WithVdrive, public testing::WithParamInterface<PelkorCase> {};

TEST_P(PelkorRips, TrackOneThroughLibcdiosLinuxDriver) {
  const PelkorCase& c = GetParam();
  const auto result = run(c.options, shellQuoted(PELKOR_BINARY) + " 1 " + c.switches, false);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::string wav = readFile(dir_ / "track01.wav");
  ASSERT_GE(wav.size(), kWavHeader);
  const std::string audio = wav.substr(kWavHeader);
  ASSERT_EQ(audio.size(), std::size_t{kTrack1} * kSectorBytes);
  int landed = 0;
  EXPECT_TRUE(contiguousRun(audio, 0, c.jitter, landed)) << "not one run of the image's bytes";
  EXPECT_GT(packets("0xbe"), 0u);
}

const PelkorCase kPelkorCases[] = {
    {"Exactly", "", "", 0},
    {"WithAReadOffset", ",offset=30", "--offset=+30", 0},
    {"WithJitterAndACache", ",jitter=20,cache=27,seed=3", "", 20},
    // A cache that reads nothing ahead, and one that reads far ahead: a read
    // may start in sectors cached from an earlier landing and go on from a
    // seek of its own.
    {"WithJitterAndACacheWithoutReadAhead", ",jitter=20,cache=27,prefetch=0,seed=3", "", 20},
    {"WithJitterAndALargeReadAheadCache", ",jitter=20,cache=128,seed=1", "", 20},
    {"WithJitterAndALargeReadAheadCacheOtherSeed", ",jitter=20,cache=128,seed=3", "", 20},
    // A sector that fails some reads: a retry reads it.
    {"WithAFlakySector", ",flaky=100,seed=1", "", 0},
};

INSTANTIATE_TEST_SUITE_P(WithVdrive, PelkorRips, testing::ValuesIn(kPelkorCases),
                         [](const testing::TestParamInfo<PelkorCase>& info) {
                           return std::string(info.param.name);
                         });

// A real drive is read with READ CD and its C2 error pointers: a sector the
// drive flags is never recorded as audio, and it counts as damage.
TEST_F(WithVdrive, PelkorNeverPassesASectorFlaggedWithC2) {
  struct Row {
    const char* switches;
    const char* warning;  // the exact count where the policy fixes it
  };
  const Row rows[] = {
      {"", " unreadable sectors were recorded as silence ("},
      {"/ACTONCDREADERROR=1", "Warning - 2 unreadable sectors were recorded as silence ("},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.switches);
    const auto result = run(",bad=100-101", shellQuoted(PELKOR_BINARY) + " 1 " + r.switches, false);
    EXPECT_EQ(result.exitCode, 5) << result.out;
    EXPECT_NE(result.out.find(r.warning), std::string::npos) << result.out;
    EXPECT_GT(report_["sectors"]["with_c2"].as<int>(), 0);
    EXPECT_GT(packets("0x5a"), 0u) << "MODE SENSE page 2Ah was not asked";
    const std::string audio = readFile(dir_ / "track01.wav").substr(kWavHeader);
    ASSERT_EQ(audio.size(), std::size_t{kTrack1} * kSectorBytes);
    const std::string silence(kSectorBytes, '\0');
    for (int k = 0; k < kTrack1; ++k) {
      const std::string sector = audio.substr(std::size_t(k) * kSectorBytes, kSectorBytes);
      if (k == 100 || k == 101) {
        EXPECT_EQ(sector, silence) << "flagged sector " << k << " recorded as audio";
      } else {
        EXPECT_TRUE(sector == silence || sector == bin_->substr(sector.size() * k, sector.size()))
            << "sector " << k << " is neither the disc's nor silence";
      }
    }
  }
}

// An Enhanced CD's last audio sectors, whole-disc --split: a drive fails a
// read of audio that reaches into the data track, so no read may, whatever
// the drive's landings and cache; the last track ends with the image's bytes.
TEST_F(WithVdrive, PelkorReadsAnEnhancedCdsAudioToItsLastSector) {
  constexpr int kFirst = 6000, kLast = 4500;  // sectors, then 300 of data
  disc_ = "enhanced.cue";
  const std::string make =
      shellQuoted(PELKOR_MAKE_DISC) + " --seed 5 " + shellQuoted((*root_ / disc_).string()) +
      " music:" + std::to_string(kFirst) + " music:" + std::to_string(kLast) + " data:300";
  ASSERT_EQ(runCommand(make).exitCode, 0);
  const std::string bin = readFile(*root_ / "enhanced.bin");
  // Seeds whose last block does not land early at every one of its reads
  // (a chance of (8/17)^6 at jitter 8, warned of on its own).
  const char* const drives[] = {
      ",jitter=40,seed=2",           ",jitter=40,seed=3",           ",jitter=8,cache=1000,seed=3",
      ",jitter=8,cache=1000,seed=2", ",jitter=8,cache=1000,seed=4",
  };
  for (const char* drive : drives) {
    SCOPED_TRACE(drive);
    const auto result = run(drive, shellQuoted(PELKOR_BINARY) + " 0 --split", false);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out.find("unreadable"), std::string::npos) << result.out;
    const std::string first = readFile(dir_ / "track01.wav");
    const std::string last = readFile(dir_ / "track02.wav");
    ASSERT_EQ(first.size(), kWavHeader + std::size_t{kFirst} * kSectorBytes);
    ASSERT_EQ(last.size(), kWavHeader + std::size_t{kLast} * kSectorBytes);
    EXPECT_TRUE(first.substr(kWavHeader) == bin.substr(0, std::size_t{kFirst} * kSectorBytes));
    // The last 30 sectors first: where the reads into the data track were lost.
    constexpr std::size_t kTail = 30 * kSectorBytes;
    const std::size_t audioEnd = std::size_t{kFirst + kLast} * kSectorBytes;
    EXPECT_TRUE(last.substr(last.size() - kTail) == bin.substr(audioEnd - kTail, kTail))
        << "the last audio sectors are not the image's";
    EXPECT_TRUE(last.substr(kWavHeader) ==
                bin.substr(std::size_t{kFirst} * kSectorBytes, std::size_t{kLast} * kSectorBytes));
  }
}

// SET CD SPEED at the start (the drive's maximum unless --speed says), the
// tray opened at the end with --eject; an exact drive with a cache read in
// order, without seeking back for every block.
TEST_F(WithVdrive, PelkorSetsTheSpeedEjectsAndReadsAnExactDriveInOrder) {
  struct Row {
    const char* switches;
    uint64_t ejects;
  };
  const Row rows[] = {{"", 0}, {"--speed=4 --eject", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.switches);
    const auto result = run(",cache=445", shellQuoted(PELKOR_BINARY) + " 0 " + r.switches, false);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(packets("0xbb"), 1u);
    EXPECT_EQ(packets("0x1b"), r.ejects);
    // The cache probe's own reads seek back; the stream does not.
    EXPECT_LE(report_["backward_seeks"].as<int>(), 3);
    int landed = 0;
    const std::string audio = readFile(dir_ / "track01.wav").substr(kWavHeader);
    EXPECT_TRUE(contiguousRun(audio, 0, 0, landed));
  }
}

// The table of contents a drive gives has no pregaps; --info finds them in
// the Q sub-channel and shows the table the image shows.
TEST_F(WithVdrive, PelkorShowsTheImagesPregapsOnTheDrive) {
  disc_ = "gaps.cue";
  std::ofstream(*root_ / disc_) << "FILE \"disc.bin\" BINARY\n"
                                << "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                << "  TRACK 02 AUDIO\n    INDEX 00 00:03:00\n"
                                << "    INDEX 01 00:04:00\n";
  auto table = [](const std::string& out) {
    const std::size_t from = out.find("Track  Type");
    return from == std::string::npos ? std::string()
                                     : out.substr(from, out.find("Lead-out") - from);
  };
  const auto image = runCommand("PELKOR_DRIVES=" + shellQuoted((*root_ / disc_).string()) + " " +
                                shellQuoted(PELKOR_BINARY) + " --info </dev/null");
  const auto drive = run("", shellQuoted(PELKOR_BINARY) + " --info", false);
  ASSERT_EQ(drive.exitCode, 0) << drive.out;
  EXPECT_NE(table(image.out).find("     75"), std::string::npos) << image.out;
  EXPECT_EQ(table(drive.out), table(image.out));
  EXPECT_LE(report_["sectors"]["requested"].as<uint64_t>(), 2u * 128)
      << "the search reads a hundred sectors or so after each INDEX 01 and a handful before";
}

// --cue on a drive: the ISRCs, the catalogue number and the pregaps come
// from the Q frames of a few runs of sectors, one seek a track, and the
// sheet is the image's; READ SUB-CHANNEL searches for none of them (each
// would be a seek to its track).
TEST_F(WithVdrive, PelkorsSheetOnTheDriveIsTheImagesWithASeekATrack) {
  // Tracks of 400, 450 and 500 sectors, the second without an ISRC.
  disc_ = "isrcs/isrcs.cue";
  fs::create_directories(*root_ / "isrcs");
  ASSERT_EQ(runCommand(shellQuoted(PELKOR_MAKE_DISC) + " --seed 9 " +
                       shellQuoted((*root_ / disc_).string()) + " music:400 music:450 music:500")
                .exitCode,
            0);
  std::ofstream(*root_ / disc_) << "CATALOG 4006381333931\n"
                                << "FILE \"isrcs.bin\" BINARY\n"
                                << "  TRACK 01 AUDIO\n    ISRC USRC17607839\n"
                                << "    INDEX 01 00:00:00\n"
                                << "  TRACK 02 AUDIO\n    INDEX 00 00:03:25\n"
                                << "    INDEX 01 00:05:25\n"
                                << "  TRACK 03 AUDIO\n    ISRC GBAYE0000351\n"
                                << "    INDEX 00 00:10:25\n    INDEX 01 00:11:25\n";
  const fs::path imageDir = dir_ / "image";
  fs::create_directories(imageDir);
  const auto image = runCommand("cd " + shellQuoted(imageDir.string()) +
                                " && PELKOR_DRIVES=" + shellQuoted((*root_ / disc_).string()) +
                                " " + shellQuoted(PELKOR_BINARY) + " 1- --cue </dev/null");
  ASSERT_EQ(image.exitCode, 0) << image.out;
  ASSERT_EQ(run(",cache=445", shellQuoted(PELKOR_BINARY) + " 1-", false).exitCode, 0);
  const int plainSeeks = report_["seeks"].as<int>();
  // A drive that refuses raw P-W sub-channel gives the formatted Q, CRC and all.
  for (const char* drive : {",cache=445", ",cache=445,norawsub=1"}) {
    SCOPED_TRACE(drive);
    const auto result = run(drive, shellQuoted(PELKOR_BINARY) + " 1- --cue", false);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const std::string sheet = readFile(dir_ / "track01.cue");
    EXPECT_EQ(sheet, readFile(imageDir / "track01.cue"));
    EXPECT_NE(sheet.find("CATALOG 4006381333931"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("ISRC GBAYE0000351"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("INDEX 00 00:10:25"), std::string::npos) << sheet;
    EXPECT_EQ(report_["searches"]["isrc"].as<int>(), 0);
    EXPECT_EQ(report_["searches"]["catalog"].as<int>(), 0);
    // A seek to each track, the rip's own, and one back to where it starts.
    EXPECT_LE(report_["seeks"].as<int>(), plainSeeks + 3 + 2);
  }
}

// The drive carries the catalogue number in the sectors whose LBA is 60 in
// every hundred and a track's ISRC at 0: a pregap that starts on a
// catalogue frame starts where the image has it, and so does one that
// starts just after a catalogue frame or the track before's ISRC frame; a
// catalogue frame just before an INDEX 01 makes no pregap.
TEST_F(WithVdrive, PelkorsPregapsOnTheDriveAreTheImagesWhereverTheDrivesFramesFall) {
  struct Track {
    int32_t index0;  // -1: no pregap
    int32_t index1;
    const char* isrc;
  };
  const Track tracks[] = {
      {-1, 0, "USRC17607839"},
      {260, 410, ""},
      {760, 835, ""},
      {1125, 1275, ""},
      {1560, 1860, "GBAYE0000351"},
      {2101, 2251, ""},
      {-1, 2561, ""},
      {3160, 3310, "GBAYE0000352"},
      {3501, 3651, ""},
      {3961, 4110, ""},
      {4460, 4610, ""},
  };
  constexpr int32_t kSectors = 4900;
  disc_ = "eleven/eleven.cue";
  fs::create_directories(*root_ / "eleven");
  ASSERT_EQ(
      runCommand(shellQuoted(PELKOR_MAKE_DISC) + " --seed 5 " +
                 shellQuoted((*root_ / disc_).string()) + " music:" + std::to_string(kSectors))
          .exitCode,
      0);
  auto msf = [](int32_t lba) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75);
    return std::string(text);
  };
  std::ostringstream sheet;
  sheet << "CATALOG 4006381333931\nFILE \"eleven.bin\" BINARY\n";
  for (std::size_t i = 0; i < std::size(tracks); ++i) {
    const Track& t = tracks[i];
    sheet << "  TRACK " << (i < 9 ? "0" : "") << i + 1 << " AUDIO\n";
    if (*t.isrc != '\0') sheet << "    ISRC " << t.isrc << "\n";
    if (t.index0 >= 0) sheet << "    INDEX 00 " << msf(t.index0) << "\n";
    sheet << "    INDEX 01 " << msf(t.index1) << "\n";
  }
  std::ofstream(*root_ / disc_) << sheet.str();
  const fs::path imageDir = dir_ / "image";
  fs::create_directories(imageDir);
  const auto image = runCommand("cd " + shellQuoted(imageDir.string()) +
                                " && PELKOR_DRIVES=" + shellQuoted((*root_ / disc_).string()) +
                                " " + shellQuoted(PELKOR_BINARY) + " 1- --cue </dev/null");
  ASSERT_EQ(image.exitCode, 0) << image.out;
  const auto result = run("", shellQuoted(PELKOR_BINARY) + " 1- --cue", false);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::string drive = readFile(dir_ / "track01.cue");
  EXPECT_EQ(drive, readFile(imageDir / "track01.cue"));
  // cuebreakpoints with --prepend-gaps gives each track's INDEX 00 where it has one.
  if (haveTool("cuebreakpoints")) {
    const auto breaks =
        runCommand("cuebreakpoints --prepend-gaps " + shellQuoted((dir_ / "track01.cue").string()));
    ASSERT_EQ(breaks.exitCode, 0) << breaks.out;
    std::string want;
    for (std::size_t i = 1; i < std::size(tracks); ++i) {
      const int32_t at = tracks[i].index0 >= 0 ? tracks[i].index0 : tracks[i].index1;
      want +=
          std::to_string(at / 4500) + ":" + msf(at).substr(3, 2) + "." + msf(at).substr(6) + "\n";
    }
    EXPECT_EQ(breaks.out, want);
  }
}

// --offset=auto takes the offset of the drive's vendor and model from
// AccurateRip's list of drives, kept under XDG_CACHE_HOME; a drive the list
// does not hold records with 0 and says so.
TEST_F(WithVdrive, PelkorTakesTheReadOffsetFromAccurateRipsList) {
  fs::create_directories(dir_ / "cache/pelkor");
  std::string entry(69, '\0');
  entry[0] = 30;  // +30, little-endian
  entry.replace(2, 17, "PLEXTOR - PX-716A");
  std::ofstream(dir_ / "cache/pelkor/DriveOffsets.bin", std::ios::binary) << entry;
  const std::string env = "env XDG_CACHE_HOME=" + shellQuoted((dir_ / "cache").string()) +
                          " PELKOR_ACCURATERIP_URL=http://127.0.0.1:9 ";
  struct Row {
    const char* drive;
    const char* line;
  };
  const Row rows[] = {
      {",offset=30,vendor=PLEXTOR,model=PX-716A",
       "Read offset: +30 samples, from AccurateRip's list of drives (PLEXTOR PX-716A)."},
      {",model=UNLISTED",
       "AccurateRip's list of drives does not know PELKOR UNLISTED: recording "
       "with read offset 0."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.drive);
    const auto result = run(r.drive, env + shellQuoted(PELKOR_BINARY) + " 1 --offset=auto", false);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find(r.line), std::string::npos) << result.out;
    const std::string audio = readFile(dir_ / "track01.wav").substr(kWavHeader);
    int landed = 0;
    EXPECT_TRUE(contiguousRun(audio, 0, 0, landed)) << "not the disc's bytes from its start";
  }
}

TEST_F(WithVdrive, PelkorFindsNoDisc) {
  const auto result = run(",nodisc=1", shellQuoted(PELKOR_BINARY) + " 1", false);
  EXPECT_EQ(result.exitCode, 4) << result.out;
  EXPECT_NE(result.out.find("no disk in drive"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(dir_ / "track01.wav"));
  EXPECT_GT(packets("0x00", "failed"), 0u);
}

// A log of a rip from a device names the drive by what INQUIRY says, and its
// seal holds; test and copy agree on an exact drive.
TEST_F(WithVdrive, PelkorsLogNamesTheDriveAndIsSealed) {
  const auto result = run(",vendor=PELKOR,model=VIRTUAL DRIVE,revision=1.2",
                          shellQuoted(PELKOR_BINARY) + " 0 --log --test", false);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const YAML::Node log = YAML::LoadFile((dir_ / "track01.log").string());
  EXPECT_EQ(log["drive"]["kind"].as<std::string>(), "device");
  EXPECT_EQ(log["drive"]["vendor"].as<std::string>(), "PELKOR");
  EXPECT_EQ(log["drive"]["product"].as<std::string>(), "VIRTUAL DRIVE");
  EXPECT_EQ(log["drive"]["revision"].as<std::string>(), "1.2");
  for (int track : {1, 2}) {
    EXPECT_EQ(log["tracks"][track]["test_crc32"].as<std::string>(),
              log["tracks"][track]["copy_crc32"].as<std::string>());
  }
  const auto check = runCommand("cd " + shellQuoted(dir_.string()) + " && " +
                                shellQuoted(PELKOR_BINARY) + " --check-log=track01.log");
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

// How pelkor uses a real drive: its table of contents reads, the commands
// it sends around each block read, its seeks. Printed for the record; only
// what any rip must do is checked.
TEST_F(WithVdrive, PelkorsUseOfTheDeviceIsCounted) {
  const auto result = run("", shellQuoted(PELKOR_BINARY) + " 0", false);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const uint64_t reads = packets("0xbe");
  const uint64_t ready = packets("0x00") - packets("0x00", "from_kernel");
  const uint64_t subchannel =
      report_["ioctls"]["CDROMSUBCHNL"] ? report_["ioctls"]["CDROMSUBCHNL"].as<uint64_t>() : 0;
  const uint64_t changed = report_["ioctls"]["CDROM_MEDIA_CHANGED"]
                               ? report_["ioctls"]["CDROM_MEDIA_CHANGED"].as<uint64_t>()
                               : 0;
  const uint64_t tocReads = report_["toc_reads"].as<uint64_t>();
  const uint64_t seeks = report_["seeks"].as<uint64_t>();
  const double seconds = report_["seconds"]["total"].as<double>();
  const double limit = report_["sequential_seconds"].as<double>();
  ASSERT_GT(reads, 0u);
  EXPECT_GE(tocReads, 1u);
  EXPECT_EQ(report_["sectors"]["distinct"].as<int>(), kTrack1 + kTrack2);
  EXPECT_GE(seconds, limit);
  // The medium and the play status are asked about once a second at most,
  // never around every block.
  EXPECT_LT(ready * 4, reads);
  EXPECT_LT(subchannel * 4, reads);
  std::cout << "pelkor 0 on a " << kTrack1 + kTrack2 << "-sector disc: " << reads << " READ CD, "
            << tocReads << " table-of-contents reads, " << ready << " TEST UNIT READY, "
            << subchannel << " CDROMSUBCHNL, " << changed << " CDROM_MEDIA_CHANGED, " << seeks
            << " seeks (" << report_["backward_seeks"].as<uint64_t>() << " backward), " << seconds
            << " s simulated against " << limit << " s sequential\n";
  RecordProperty("read_cd", std::to_string(reads));
  RecordProperty("toc_reads", std::to_string(tocReads));
  RecordProperty("test_unit_ready", std::to_string(ready));
  RecordProperty("cdromsubchnl", std::to_string(subchannel));
  RecordProperty("seeks", std::to_string(seeks));
}

}  // namespace
