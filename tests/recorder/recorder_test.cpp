#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cd/sizes.h"
#include "discs/drive_model.h"
#include "dos/bytes.h"
#include "emulation/emulated_smartdrv.h"
#include "output/wave_header.h"
#include "support/test_platform.h"
#include "synthetic/in_memory_disc.h"
#include "verify/sha256.h"

namespace pelkor {
namespace {

int32_t headerField(const std::string& wav, std::size_t offset) {
  return static_cast<int32_t>(getLe32(reinterpret_cast<const uint8_t*>(wav.data()) + offset));
}

// The audio of a track range as the synthetic disc holds it.
std::string discBytes(const InMemoryDisc& disc, int32_t firstLba, int32_t sectors) {
  std::string bytes;
  for (int32_t lba = firstLba; lba < firstLba + sectors; ++lba) {
    bytes.append(reinterpret_cast<const char*>(disc.sector(lba)), kSectorBytes);
  }
  return bytes;
}

// Three music tracks of 100, 30 and 20 sectors on an exact drive.
class RecorderRun : public testing::Test {
 protected:
  RecorderRun() {
    auto disc = makeSyntheticDisc({{100}, {30}, {20}}, 7);
    disc_ = disc.get();
    std::vector<std::unique_ptr<DiscSource>> drives;
    drives.push_back(std::move(disc));
    test_ = std::make_unique<TestPlatform>(std::move(drives));
  }

  // Runs the whole program with these parameters and the SmartDrv stand-in.
  int run(std::vector<std::string> parameters, StopCheck stop = nullptr) {
    test_->host.parameters = std::move(parameters);
    HostServices host = test_->hostServices();
    DosServices dos{test_->memory, test_->heap, test_->mscdex, test_->farCalls, smartDrv_};
    Settings settings;
    CdDevice device(host.console, dos, settings);
    DiskCacheControl diskCache(host.console, dos.diskCache);
    RecorderParts parts{host, settings, device, dos, diskCache, stop, {}, nullptr, false};
    return runRecorder(parts);
  }

  std::string console() const { return test_->host.console.text; }

  static constexpr const char* kBannerLines = "\r\n=== Pelkor CD audio recorder 1.0 ===\r\n";
  static constexpr const char* kSuspended = "Disabling SmartDrv: c(wr) done\r\n";
  static constexpr const char* kRestored = "Enabling SmartDrv: c(rw) done\r\n";
  static constexpr const char* kStarted =
      "\r\nCD stream initialized.\r\n\r\nPosErr Errors       Bytes\r\n";

  InMemoryDisc* disc_ = nullptr;
  EmulatedSmartDrv smartDrv_ = [] {
    EmulatedSmartDrv s;
    s.cacheDrive(2, true, true);
    return s;
  }();
  std::unique_ptr<TestPlatform> test_;
};

TEST(ProgressLine, IsStatusThenCountInElevenColumns) {
  EXPECT_EQ(progressLine("undef.      0", 123), "\rundef.      0         123");
  EXPECT_EQ(progressLine("     0      0", 2147483647), "\r     0      0  2147483647");
  EXPECT_EQ(progressLine("  -128     12", 0), "\r  -128     12           0");
}

TEST_F(RecorderRun, ShortTakesAreWrittenAndCountedAsDelivered) {
  // With CCM on, the second turn only pre-reads: its take comes up short.
  ASSERT_EQ(run({"1"}), kExitDone);
  const int32_t total = 100 * kSectorBytes;
  const std::string start = std::string(kBannerLines) + kSuspended + kStarted +
                            progressLine("undef.      0", total - 32768) +
                            progressLine("undef.      0", total - 32768 - 30736);
  EXPECT_EQ(console().substr(0, start.size()), start);
  const std::string end = progressLine("     0      0", 0) + " done\r\n" + kRestored;
  EXPECT_EQ(console().substr(console().size() - end.size()), end);
  const std::string& wav = test_->host.files.files["track01.wav"].content;
  ASSERT_EQ(wav.size(), WaveHeader::kBytes + total);
  EXPECT_EQ(wav.substr(WaveHeader::kBytes), discBytes(*disc_, 0, 100))
      << "a short take was padded or bytes were lost";
  EXPECT_EQ(headerField(wav, WaveHeader::kDataSizeOffset), total);
}

TEST_F(RecorderRun, CountBeyondTheRangeEndsWhenTheStreamRunsDry) {
  ASSERT_EQ(run({"3", "100000000"}), kExitDone);
  const std::string& wav = test_->host.files.files["track03.wav"].content;
  const int32_t trackBytes = 20 * kSectorBytes;
  ASSERT_EQ(wav.size(), WaveHeader::kBytes + trackBytes);
  EXPECT_EQ(wav.substr(WaveHeader::kBytes), discBytes(*disc_, 130, 20));
  // The header was written for 100000000 bytes and then made true.
  EXPECT_EQ(headerField(wav, WaveHeader::kDataSizeOffset), trackBytes);
  EXPECT_EQ(headerField(wav, WaveHeader::kRiffSizeOffset), trackBytes + 36);
  // The last count shown is what was left undelivered.
  const std::string tail = " " + std::to_string(100000000 - trackBytes) + " done\r\n" + kRestored;
  EXPECT_EQ(console().substr(console().size() - tail.size()), tail);
}

TEST_F(RecorderRun, FileIsNamedAfterTheTrackTheStreamRecords) {
  // 257 reaches the stream as 1; clamping 257 itself would name track 3.
  ASSERT_EQ(run({"257"}), kExitDone);
  ASSERT_EQ(test_->host.files.files.count("track03.wav"), 0u);
  const std::string& wav = test_->host.files.files["track01.wav"].content;
  EXPECT_EQ(wav.substr(WaveHeader::kBytes), discBytes(*disc_, 0, 100));
}

TEST_F(RecorderRun, RefusedCreateIsReportedAndNothingIsRecorded) {
  test_->host.files.refuseEveryCreate = "Permission denied";
  EXPECT_EQ(run({"2"}), kExitOutputFailed);
  EXPECT_EQ(console(), std::string(kBannerLines) + kSuspended +
                           "\r\nCD stream initialized.\r\n"
                           "Error - cannot create track02.wav: Permission denied.\r\n" +
                           kRestored);
  EXPECT_TRUE(test_->host.files.files.empty());
  // The stream was released.
  EXPECT_EQ(test_->heap.liveBlocks(), 0u);
}

TEST_F(RecorderRun, FailedWriteEndsTheLoopWithATrueHeader) {
  const std::size_t capacity = WaveHeader::kBytes + 32768 + 1000;
  test_->host.files.capacityBytes = capacity;
  EXPECT_EQ(run({"1"}), kExitOutputFailed);
  const std::string& wav = test_->host.files.files["track01.wav"].content;
  ASSERT_EQ(wav.size(), capacity);
  EXPECT_EQ(headerField(wav, WaveHeader::kDataSizeOffset), 32768 + 1000);
  EXPECT_EQ(wav.substr(WaveHeader::kBytes), discBytes(*disc_, 0, 100).substr(0, 32768 + 1000));
  EXPECT_EQ(test_->host.files.closes, 1);
  // One progress line for the chunk that went in whole; the error stands on
  // its own line and nothing says "done".
  const std::string expectedConsole =
      std::string(kBannerLines) + kSuspended + kStarted +
      progressLine("undef.      0", 100 * kSectorBytes - 32768) + "\r\n" +
      "Error - writing track01.wav failed: No space left on device.\r\n" + kRestored;
  EXPECT_EQ(console(), expectedConsole);
}

TEST_F(RecorderRun, FailedHeaderWriteRunsNoLoop) {
  test_->host.files.capacityBytes = 10;
  EXPECT_EQ(run({"1"}), kExitOutputFailed);
  EXPECT_EQ(console(), std::string(kBannerLines) + kSuspended + kStarted +
                           "Error - writing track01.wav failed: No space left on device.\r\n" +
                           kRestored);
}

int stopAtOnce() { return 15; }  // SIGTERM

TEST_F(RecorderRun, StopRequestEndsLikeAKey) {
  EXPECT_EQ(run({"0"}, &stopAtOnce), kExitSignalBase + 15);
  const std::string& wav = test_->host.files.files["track01.wav"].content;
  ASSERT_EQ(wav.size(), WaveHeader::kBytes + 32768);
  EXPECT_EQ(headerField(wav, WaveHeader::kDataSizeOffset), 32768);
  const int32_t left = 150 * kSectorBytes - 32768;
  EXPECT_EQ(console(), std::string(kBannerLines) + kSuspended + kStarted +
                           progressLine("undef.      0", left) + " done\r\n" + kRestored);
}

TEST_F(RecorderRun, FailedStreamStartRestoresTheCacheAndEndsWithFour) {
  auto disc = makeSyntheticDisc({{30, TrackKind::data}}, 3);
  std::vector<std::unique_ptr<DiscSource>> drives;
  drives.push_back(std::move(disc));
  test_ = std::make_unique<TestPlatform>(std::move(drives));
  EXPECT_EQ(run({}), kExitStreamFailed);
  EXPECT_EQ(console(), std::string(kBannerLines) + kSuspended +
                           "\r\nError - CD is not detected as an audio CD.\r\n"
                           "Error - CD stream initialization failed.\r\n" +
                           kRestored);
  EXPECT_TRUE(test_->host.files.files.empty());
}

TEST_F(RecorderRun, NoDriveChangesNothing) {
  test_ = std::make_unique<TestPlatform>();
  EXPECT_EQ(run({"1"}), kExitNoDrive);
  EXPECT_EQ(console(), std::string(kBannerLines) + "Error - MSCDEX is not found - install it.\r\n");
  EXPECT_TRUE(smartDrv_.calls.empty());
  EXPECT_TRUE(test_->host.files.files.empty());
}

// The disc is read and described once: one disc info and one query of each
// track before the first audio read, however many parts look at the disc.
TEST_F(RecorderRun, StartupReadsTheTableOfContentsOnce) {
  for (const char* options : {"", "--cue", "--log"}) {
    SCOPED_TRACE(options);
    test_->requests.clearLog();
    std::vector<std::string> parameters{"2"};
    if (*options != '\0') parameters.push_back(options);
    ASSERT_EQ(run(parameters), kExitDone);
    std::size_t diskInfo = 0, trackInfo = 0;
    for (const RequestLogEntry& e : test_->requests.log()) {
      if (e.command == request::kReadLong) break;
      if (e.command != request::kIoctlInput) continue;
      diskInfo += e.controlCode == control::kAudioDiskInfo;
      trackInfo += e.controlCode == control::kAudioTrackInfo;
    }
    EXPECT_EQ(diskInfo, 1u);
    EXPECT_EQ(trackInfo, 3u);
  }
}

}  // namespace
}  // namespace pelkor

namespace pelkor {
namespace {

// ---- Batched writes -----------------------------------------------------------

// One run over a drive of 600, 30 and 20 sectors that lands up to 8 frames
// off target, its files and console kept; `heapBytes` decides whether there
// is room for the spare buffers that let a batch grow to about 1 MiB.
struct BatchRun {
  int exitCode = 0;
  std::string console;
  std::map<std::string, std::string> files;
};

BatchRun runBatched(std::size_t heapBytes, const RunOptions& options, std::size_t capacity,
                    std::vector<std::string> parameters = {"0"}) {
  DriveModelOptions model;
  model.jitterFrames = 8;
  std::vector<std::unique_ptr<DiscSource>> drives;
  drives.push_back(std::make_unique<DriveModel>(makeSyntheticDisc({{600}, {30}, {20}}, 5), model));
  TestPlatform test(std::move(drives), heapBytes);
  test.host.files.capacityBytes = capacity;
  test.host.parameters = std::move(parameters);
  // No lookups: nothing to wait for, nothing that answers differently twice.
  test.host.environment.values["PELKOR_ACCURATERIP_URL"] = "";
  test.host.environment.values["PELKOR_CTDB_URL"] = "";
  HostServices host = test.hostServices();
  EmulatedSmartDrv smartDrv;
  DosServices dos{test.memory, test.heap, test.mscdex, test.farCalls, smartDrv};
  Settings settings;
  CdDevice device(host.console, dos, settings);
  DiskCacheControl diskCache(host.console, dos.diskCache);
  RecorderParts parts{host, settings, device, dos, diskCache, nullptr, options, {}, false};
  BatchRun run;
  run.exitCode = runRecorder(parts);
  run.console = test.host.console.text;
  for (const auto& [name, file] : test.host.files.files) {
    std::string content = file.content;
    // The log names the moment it was written, and its seal covers that:
    // two runs differ there only.
    if (name.ends_with(".log")) {
      const std::size_t date = content.find("  date: ");
      if (date != std::string::npos) content.erase(date, content.find('\n', date) - date);
      const std::size_t seal = content.rfind("\nsha256: ");  // the last line
      if (seal != std::string::npos) content.erase(seal);
    }
    run.files[name] = content;
  }
  return run;
}

// Whether the chunks go out about 1 MiB at a time or a block at a time (no
// room on the heap for spares), the files, the progress lines, the checksums
// and the exit code are the same: also when the disk fills in the middle of
// a batch, at a chunk's end, in a later track's file or at its header.
TEST(RecorderBatches, WriteWhatWritesOfOneBlockWrite) {
  constexpr std::size_t kNoRoomForSpares = 3 * 1024 * 1024;
  RunOptions split;
  split.split = true;
  RunOptions checked;
  checked.verify = true;
  checked.log = true;
  struct Case {
    const char* name;
    RunOptions options;
    std::size_t capacity;
  };
  const std::size_t header = WaveHeader::kBytes;
  const std::vector<Case> cases = {
      {"whole disc", {}, SIZE_MAX},
      {"split", split, SIZE_MAX},
      {"verify and log", checked, SIZE_MAX},
      {"full mid-batch", {}, header + 700000},
      {"full at a chunk's end", {}, header + 20 * 32768},
      {"full with checksums", checked, header + 500001},
      {"split, full in track 2", split, 2 * header + 600 * kSectorBytes + 9000},
      {"split, full at track 2's header", split, header + 600 * kSectorBytes + 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchRun batched = runBatched(DosHeap::kDefaultCapacityBytes, c.options, c.capacity);
    const BatchRun byBlock = runBatched(kNoRoomForSpares, c.options, c.capacity);
    EXPECT_EQ(batched.exitCode, byBlock.exitCode);
    EXPECT_EQ(batched.console, byBlock.console);
    EXPECT_EQ(batched.files, byBlock.files);
    EXPECT_EQ(batched.exitCode == kExitOutputFailed, c.capacity != SIZE_MAX);
  }
}

// The log names every file's SHA-256 as the file stands: summed as it was
// written, or read again where the file holds other bytes than it was given
// (a header made true for a recording shorter than planned).
TEST(RecorderLog, NamesTheSha256OfEachFileAsItStands) {
  RunOptions logged;
  logged.log = true;
  RunOptions splitLogged = logged;
  splitLogged.split = true;
  struct Case {
    const char* name;
    RunOptions options;
    std::vector<std::string> parameters;
  };
  const Case cases[] = {
      {"whole disc", logged, {"0"}},
      {"split", splitLogged, {"0"}},
      {"a count past the range's end", logged, {"1", "9999999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchRun run =
        runBatched(DosHeap::kDefaultCapacityBytes, c.options, SIZE_MAX, c.parameters);
    std::string log;
    std::size_t wavs = 0;
    for (const auto& [name, content] : run.files) {
      if (name.ends_with(".log")) log = content;
    }
    ASSERT_FALSE(log.empty());
    for (const auto& [name, content] : run.files) {
      if (!name.ends_with(".wav")) continue;
      ++wavs;
      EXPECT_NE(log.find("sha256: \"" + sha256Hex(content) + "\""), std::string::npos) << name;
    }
    EXPECT_GE(wavs, 1u);
  }
}

}  // namespace
}  // namespace pelkor
