/*
 * Feeds runs of audio to a TrackSplitter in chunks and checks that the bytes are cut at the plan's
 * start offsets into one file per track. A factory given to the splitter makes the writer for each
 * span, so the same checks run over WAV files, FLAC files and FLAC files behind a queue. The
 * in-memory file system can be given a capacity or told to refuse creation, which brings out the
 * failure paths; one test writes to disk and has the flac tools read the result. A gate shared by
 * the test, the queue and the writer behind it sets how far encoding lags behind the audio. The
 * tests feed first, settle in some cases, then finish, and only then compare whole files.
 */
#include "output/track_splitter.h"

#include <condition_variable>
#include <mutex>

#include "cd/sizes.h"
#include "host/posix_file_system.h"
#include "output/flac_file_writer.h"
#include "output/pipelined_writer.h"
#include "output/wav_file_writer.h"
#include "output/wave_header.h"
#include "output_fixture.h"

namespace pelkor::testing {
namespace {

constexpr std::size_t kSectorBytes = 2352;

// A hidden track 00 of 10 sectors, then tracks 1 to 3.
SplitPlan fourSpans() {
  // Each span ends where the next starts and the last one at the total, so the tracks hold 10, 15,
  // 6 and 9 sectors. The unequal lengths make a swapped or shifted track show up.
  return SplitPlan{{{0, 0}, {1, 10 * kSectorBytes}, {2, 25 * kSectorBytes}, {3, 31 * kSectorBytes}},
                   40 * kSectorBytes};
}

// The factory keeps a reference to the file system, so that must outlive the splitter; the tests
// declare it first.
TrackSplitter::WriterFactory wavWriters(FileSystem& files) {
  return [&files](const SplitSpan&, uint64_t plannedBytes) {
    return std::make_unique<WavFileWriter>(files, static_cast<int32_t>(plannedBytes));
  };
}

// The header is built from the length of the audio actually expected, so comparing whole files
// also checks the sizes in the header, even for a track that ended before its planned length.
std::string wavOf(const std::string& audio) {
  WaveHeader header;
  header.build(static_cast<int32_t>(audio.size()));
  return std::string(header.bytes.begin(), header.bytes.end()) + audio;
}

// Names of a split rip that begins with track 00.
OutputNames splitNames(const std::string& extension) {
  return OutputNames({.firstTrack = 1, .split = true, .hiddenTrack = true, .extension = extension});
}

std::vector<std::string> finishedNames(const TrackSplitter& splitter) {
  std::vector<std::string> names;
  for (const WrittenFile& file : splitter.finishedFiles()) names.push_back(file.name);
  return names;
}

// Results of the writes are ignored, so feeding goes on after a failure and the splitter has to
// cope with it. The last chunk is cut to fit: 94080 bytes in chunks of 32768 go as 32768, 32768
// and 28544. The chunk must not be zero, or the loop never ends.
void feed(TrackSplitter& splitter, const std::vector<uint8_t>& audio, std::size_t upTo,
          std::size_t chunk) {
  for (std::size_t at = 0; at < upTo; at += chunk) {
    splitter.write(std::span<const uint8_t>(audio.data() + at, std::min(chunk, upTo - at)));
  }
}

class SplitChunks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SplitChunks, EachTrackGetsExactlyItsBytes) {
  const std::vector<uint8_t> audio = testAudio(40 * kSectorBytes);
  const std::string all = asString(audio);
  MemoryFiles files;
  TrackSplitter splitter(fourSpans(), splitNames("wav"), wavWriters(files));
  feed(splitter, audio, audio.size(), GetParam());
  ASSERT_TRUE(splitter.finish()) << splitter.reason();
  EXPECT_EQ(finishedNames(splitter),
            (std::vector<std::string>{"track00.wav", "track01.wav", "track02.wav", "track03.wav"}));
  std::vector<uint64_t> starts;
  for (const WrittenFile& file : splitter.finishedFiles()) starts.push_back(file.startByte);
  EXPECT_EQ(starts,
            (std::vector<uint64_t>{0, 10 * kSectorBytes, 25 * kSectorBytes, 31 * kSectorBytes}));
  ASSERT_EQ(files.files.size(), 4u);
  EXPECT_TRUE(files.files["track00.wav"].content == wavOf(all.substr(0, 10 * kSectorBytes)));
  EXPECT_TRUE(files.files["track01.wav"].content ==
              wavOf(all.substr(10 * kSectorBytes, 15 * kSectorBytes)));
  EXPECT_TRUE(files.files["track02.wav"].content ==
              wavOf(all.substr(25 * kSectorBytes, 6 * kSectorBytes)));
  EXPECT_TRUE(files.files["track03.wav"].content == wavOf(all.substr(31 * kSectorBytes)));
}

// Chunks of 1, 3 and 2352 bytes divide a sector evenly, so each boundary falls between two writes.
// With 32768 the first write crosses the boundary at 23520, leaving 9248 bytes for track01, and
// the last size passes all three boundaries in a single write.
INSTANTIATE_TEST_SUITE_P(Sizes, SplitChunks,
                         ::testing::Values(1, 3, 2352, 32768, 40 * kSectorBytes));

TEST(TrackSplitter, FileIsFinishedAtItsBoundaryAndTheNextOpenedWithItsFirstByte) {
  const std::vector<uint8_t> audio = testAudio(40 * kSectorBytes);
  MemoryFiles files;
  TrackSplitter splitter(fourSpans(), splitNames("wav"), wavWriters(files));
  splitter.write(std::span<const uint8_t>(audio.data(), 10 * kSectorBytes));
  EXPECT_EQ(finishedNames(splitter), std::vector<std::string>{"track00.wav"});
  EXPECT_EQ(files.files.size(), 1u);  // track01 waits for its first byte
  // One byte is enough to open the next file; which byte it is does not matter here.
  splitter.write(std::span<const uint8_t>(audio.data(), 1));
  EXPECT_EQ(files.files.size(), 2u);
}

TEST(TrackSplitter, StopFinishesTheTrackInProgressAndOpensNoLaterFile) {
  const std::vector<uint8_t> audio = testAudio(40 * kSectorBytes);
  MemoryFiles files;
  TrackSplitter splitter(
      SplitPlan{{{1, 0}, {2, 15 * kSectorBytes}, {3, 21 * kSectorBytes}}, 40 * kSectorBytes},
      splitNames("wav"), wavWriters(files));
  // This is byte 43336, inside track 2, which starts at 35280. The track was planned at 14112
  // bytes but gets 8056, and its header must state the latter.
  const std::size_t stopAt = 18 * kSectorBytes + 1000;
  feed(splitter, audio, stopAt, 32768);
  ASSERT_TRUE(splitter.finish());
  EXPECT_FALSE(splitter.write(std::span<const uint8_t>(audio.data(), 10)));  // stopped
  ASSERT_EQ(files.files.size(), 2u);
  const std::string all = asString(audio);
  EXPECT_TRUE(files.files["track02.wav"].content ==
              wavOf(all.substr(15 * kSectorBytes, stopAt - 15 * kSectorBytes)));
  EXPECT_EQ(files.files.count("track03.wav"), 0u);
}

TEST(TrackSplitter, WriteFailureStopsTheRunAndKeepsTheFailedFile) {
  const std::vector<uint8_t> audio = testAudio(40 * kSectorBytes);
  MemoryFiles files;
  // Room for all of track01 with its 44-byte header, then for the header of track02 and 1000 bytes
  // of its audio. The second chunk fed fills track01 with its first 2512 bytes, and the disk runs
  // out on the remainder.
  files.capacityBytes = 44 + 15 * kSectorBytes + 44 + 1000;
  TrackSplitter splitter(
      SplitPlan{{{1, 0}, {2, 15 * kSectorBytes}, {3, 21 * kSectorBytes}}, 40 * kSectorBytes},
      splitNames("wav"), wavWriters(files));
  feed(splitter, audio, audio.size(), 32768);
  EXPECT_FALSE(splitter.finish());
  EXPECT_TRUE(splitter.failed());
  EXPECT_FALSE(splitter.failedOnCreate());
  EXPECT_EQ(splitter.failedName(), "track02.wav");
  EXPECT_EQ(splitter.reason(), "No space left on device");
  // The failed file is listed among the finished ones, since it is kept under its final name with
  // a header that fits the 1000 bytes it holds.
  EXPECT_EQ(finishedNames(splitter), (std::vector<std::string>{"track01.wav", "track02.wav"}));
  const std::string all = asString(audio);
  EXPECT_TRUE(files.files["track02.wav"].content == wavOf(all.substr(15 * kSectorBytes, 1000)));
  EXPECT_EQ(files.files.size(), 2u);
}

// How the encoder behind a queue keeps pace with the audio: as the threads
// happen to run, caught up before every write (its failure is known before
// the next one), or held until the splitter settles (it is seen only then).
enum class Pace { AsItComes, CaughtUp, Held };

// Holds the writes behind the queue while the gate is shut.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  // Guarded by the mutex. It starts open, so writes wait only after something has shut it.
  bool open = true;
  void set(bool to) {
    {
      std::lock_guard lock(mutex);
      open = to;
    }
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    // The condition is tested under the lock, so a gate already open lets the write through at
    // once and a spurious wakeup does not.
    opened.wait(lock, [this] { return open; });
  }
};

// The FLAC file behind the queue, whose writes wait at the gate.
class GatedWriter : public AudioFileWriter {
 public:
  GatedWriter(std::unique_ptr<AudioFileWriter> inner, Gate& gate)
      : inner_(std::move(inner)), gate_(gate) {}
  bool create(const std::string& name) override { return inner_->create(name); }
  bool write(std::span<const uint8_t> audio) override {
    // Only writes wait here; the other calls go straight to the inner writer.
    gate_.pass();
    return inner_->write(audio);
  }
  void addFinalTags(const std::vector<std::string>& tags) override { inner_->addFinalTags(tags); }
  bool finish() override { return inner_->finish(); }
  bool failed() const override { return inner_->failed(); }
  const std::string& reason() const override { return inner_->reason(); }
  uint64_t bytesWritten() const override { return inner_->bytesWritten(); }
  uint64_t audioBytes() const override { return inner_->audioBytes(); }
  const std::string& keptAs() const override { return inner_->keptAs(); }

 private:
  std::unique_ptr<AudioFileWriter> inner_;
  Gate& gate_;
};

// The queue as the splitter sees it, paced: caught up after every write, or
// let go only when the splitter waits for it.
class PacedQueue : public PipelinedWriter {
 public:
  PacedQueue(std::unique_ptr<AudioFileWriter> behind, Pace pace, Gate& gate)
      : PipelinedWriter(std::move(behind)), pace_(pace), gate_(gate) {
    // Shutting the gate during construction is early enough, because no audio can be queued before
    // the constructor returns.
    if (pace_ == Pace::Held) gate_.set(false);
  }
  bool write(std::span<const uint8_t> audio) override {
    const bool ok = PipelinedWriter::write(audio);
    // The result is dropped on purpose of the pacing: this write still reports what queueing it
    // gave, and a failure of the encoder is left for a later call to show.
    if (ok && pace_ == Pace::CaughtUp) PipelinedWriter::settle();
    return ok;
  }
  bool settle() override {
    // The gate must open before the wait, or the queue would wait for a write that is itself held
    // at the gate. It stays open afterwards, so the rest of this file runs unheld.
    gate_.set(true);
    return PipelinedWriter::settle();
  }
  bool finish() override {
    gate_.set(true);
    return PipelinedWriter::finish();
  }

 private:
  Pace pace_;
  Gate& gate_;
};

// A track's FLAC file encoded behind a queue fails where one encoded as the
// audio comes fails, whether the failure shows at a later write, at the
// track's end or when the splitter settles in the middle of the track, and
// however far the encoder lags.
TEST(TrackSplitter, AFileBehindAQueueFailsWhereOneEncodedDirectlyFails) {
  const std::vector<uint8_t> audio = testAudio(900 * kSectorBytes);
  struct Case {
    std::size_t upTo;
    bool settle;
  };
  for (Pace pace : {Pace::AsItComes, Pace::CaughtUp, Pace::Held}) {
    // Track 1 ends at sector 600. The first case feeds past that end, the second stops ten sectors
    // short so that finish ends the track, and the third settles at sector 400.
    for (const Case& c : {Case{900 * kSectorBytes, false}, Case{590 * kSectorBytes, false},
                          Case{400 * kSectorBytes, true}}) {
      SCOPED_TRACE(std::to_string(c.upTo) + (c.settle ? " settled" : "") + " pace " +
                   std::to_string(static_cast<int>(pace)));
      uint64_t failedAt[2] = {};
      std::vector<std::string> names[2];
      for (int piped = 0; piped < 2; ++piped) {
        MemoryFiles files;
        // Counts encoded bytes, so the test needs the FLAC output to pass 300000 bytes within the
        // first 940800 bytes of audio, the bound checked on failedAt below.
        files.capacityBytes = 300000;
        // Declared before the splitter so that it outlives the writers that refer to it.
        Gate gate;
        TrackSplitter splitter(
            SplitPlan{{{1, 0}, {2, 600 * kSectorBytes}}, 900 * kSectorBytes}, splitNames("flac"),
            [&files, &gate, piped, pace](const SplitSpan&, uint64_t plannedBytes) {
              FlacOptions options;
              options.plannedAudioBytes = plannedBytes;
              std::unique_ptr<AudioFileWriter> writer =
                  std::make_unique<FlacFileWriter>(files, options);
              if (piped) {
                // The splitter talks to the paced queue, which passes audio to the gated writer,
                // which passes it to the FLAC file. The first pass of the loop uses the FLAC file
                // alone and gives the reference result.
                writer = std::make_unique<PacedQueue>(
                    std::make_unique<GatedWriter>(std::move(writer), gate), pace, gate);
              }
              return writer;
            });
        feed(splitter, audio, c.upTo, 32768);
        EXPECT_LE(splitter.takenBytes(), c.upTo);
        if (c.settle) {
          EXPECT_FALSE(splitter.settle());
        }
        EXPECT_FALSE(splitter.finish());
        EXPECT_EQ(splitter.failedName(), "track01.flac");
        failedAt[piped] = splitter.failedAt();
        names[piped] = finishedNames(splitter);
      }
      EXPECT_LT(failedAt[0], 400 * kSectorBytes);
      // The queue may take audio beyond the point of failure, yet the position reported must be
      // the one found without a queue.
      EXPECT_EQ(failedAt[1], failedAt[0]);
      EXPECT_EQ(names[1], names[0]);
    }
  }
}

TEST(TrackSplitter, RefusedCreateIsReportedWithTheName) {
  MemoryFiles files;
  files.refuseEveryCreate = "Permission denied";
  TrackSplitter splitter(SplitPlan{{{7, 0}}, 100}, splitNames("wav"), wavWriters(files));
  // Files are opened with their first byte, so the refusal appears at this write and not when the
  // splitter is constructed.
  EXPECT_FALSE(splitter.write(testAudio(100)));
  EXPECT_TRUE(splitter.failedOnCreate());
  EXPECT_EQ(splitter.failedName(), "track07.wav");
  EXPECT_EQ(splitter.reason(), "Permission denied");
}

class SplitOnDisk : public TempDir {};

// Per-track FLAC files whose CRC32 tag is only known when the track ends.
TEST_F(SplitOnDisk, FlacTracksGetTagsSetAtTheirEnd) {
  if (!haveTool("flac") || !haveTool("metaflac")) GTEST_SKIP() << "no flac";
  const std::vector<uint8_t> audio = testAudio(30 * kSectorBytes, 9);
  PosixFileSystem files;
  const std::string dir = dir_.string() + "/";
  SplitPlan plan{{{1, 0}, {2, 12 * kSectorBytes}}, 30 * kSectorBytes};
  TrackSplitter splitter(
      plan, splitNames("flac"),
      [&](const SplitSpan& span, uint64_t plannedBytes) {
        FlacOptions options;
        options.plannedAudioBytes = plannedBytes;
        options.comments = {"TRACKNUMBER=" + std::to_string(span.trackNumber)};
        return std::make_unique<FlacFileWriter>(files, options);
      },
      [](const SplitSpan&, AudioFileWriter& writer) {
        // Called once a track's audio is in but before its file is finished, so the count is
        // final: 28224 bytes for track 1 and 42336 for track 2.
        writer.addFinalTags({"CRC32=" + std::to_string(writer.audioBytes())});
      });
  // The names are relative: run inside the directory.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  feed(splitter, audio, audio.size(), 5000);
  const bool ok = splitter.finish();
  // Restored before the assertion, which returns from the test on failure and would otherwise
  // leave the process in the temporary directory.
  fs::current_path(previous);
  ASSERT_TRUE(ok) << splitter.reason();
  EXPECT_EQ(names(), (std::vector<std::string>{"track01.flac", "track02.flac"}));
  for (const auto& [name, bytes] :
       {std::pair{"track01.flac", 12 * kSectorBytes}, {"track02.flac", 18 * kSectorBytes}}) {
    EXPECT_EQ(runCommand("flac -s -t " + shellQuoted(dir + name)).exitCode, 0);
    EXPECT_EQ(runCommand("metaflac --show-tag=CRC32 " + shellQuoted(dir + name)).out,
              "CRC32=" + std::to_string(bytes) + "\n");
  }
}

}  // namespace
}  // namespace pelkor::testing
