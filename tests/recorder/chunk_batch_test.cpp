#include "recorder/chunk_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cd/sizes.h"
#include "support/fake_host.h"

namespace pelkor {
namespace {

constexpr std::size_t kChunkBytes = 32768;

// Track 1 from sector 0 to 300, track 2 to the lead-out at 500.
DiscLayout twoTracks() {
  DiscLayout disc;
  disc.firstTrack = 1;
  disc.lastTrack = 2;
  disc.tracks.resize(2);
  disc.tracks[0].number = 1;
  disc.tracks[0].startLba = 0;
  disc.tracks[1].number = 2;
  disc.tracks[1].startLba = 300;
  disc.leadOutLba = 500;
  return disc;
}

// Audio no encoder can make smaller, so a size limit falls where it is set.
std::vector<uint8_t> noise(std::size_t bytes) {
  std::vector<uint8_t> audio(bytes);
  uint32_t state = 11;
  for (uint8_t& byte : audio) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return audio;
}

// What a recording left: its console, its counts, where the damage stood
// and the checksums.
struct Recorded {
  std::string console;
  uint64_t recordedBytes = 0;
  std::optional<uint64_t> damageAtChunk;
  bool failed = false;
  uint64_t failedAt = 0;
  uint32_t samplesSeen[2] = {};
  uint32_t crc32[2] = {};
};

// As the copy loop records: a chunk at a time, each with its progress line
// and its damage mark (the chunk's number), into one FLAC file.
Recorded recordFlac(unsigned encoders, std::size_t capacity) {
  const DiscLayout disc = twoTracks();
  const uint64_t total = 500 * kSectorBytes;
  const RipPlan plan = planRip(disc, 1, total, 0);
  RunOptions options;
  options.flacLevel = 0;
  options.encoders = encoders;
  MemoryFileSystem files;
  files.capacityBytes = capacity;
  RipChecks checks(plan);
  StringSink console;
  RecordingOutput output(files, options, plan, nullptr, 1, static_cast<int32_t>(total), &checks);
  EXPECT_TRUE(output.create());
  const std::vector<uint8_t> audio = noise(total);
  LoopEnd end;
  {
    ChunkBatch batch(output, &checks, console);
    bool written = true;
    for (std::size_t at = 0, chunk = 0; written && at < audio.size(); at += kChunkBytes, ++chunk) {
      const std::size_t bytes = std::min(kChunkBytes, audio.size() - at);
      batch.add(std::span<const uint8_t>(audio).subspan(at, bytes));
      DamageMark mark;
      mark.blocksRead = chunk;
      std::string line(1, '\r');
      line += std::to_string(chunk);
      batch.endChunk(static_cast<int32_t>(bytes), std::move(line), mark);
      if (batch.due()) written = batch.flush(end);
    }
    if (written) batch.finish(end);
  }
  Recorded r;
  r.console = console.text;
  r.recordedBytes = end.recordedBytes;
  if (end.damageAt) r.damageAtChunk = end.damageAt->blocksRead;
  r.failed = output.failed();
  r.failedAt = output.failedAt();
  for (uint8_t track = 1; track <= 2; ++track) {
    r.samplesSeen[track - 1] = checks.checksumsOf(track)->samplesSeen();
    r.crc32[track - 1] = checks.checksumsOf(track)->crc32();
  }
  output.finish();
  return r;
}

// A FLAC file encoded behind a queue fails a few chunks after the one its
// failure came in; the recording still ends as one encoded directly ends:
// the same progress lines, bytes, damage mark and checksums, up to and with
// the chunk it failed in, and the whole recording when nothing fails.
TEST(ChunkBatch, AFileBehindAQueueEndsTheRecordingWhereOneEncodedDirectlyDoes) {
  for (std::size_t capacity : {SIZE_MAX, std::size_t{300000}, std::size_t{900000}}) {
    SCOPED_TRACE(capacity);
    const Recorded direct = recordFlac(1, capacity);
    const Recorded queued = recordFlac(2, capacity);
    EXPECT_EQ(direct.failed, capacity != SIZE_MAX);
    if (direct.failed) {
      EXPECT_LT(direct.recordedBytes, capacity);
      ASSERT_TRUE(direct.damageAtChunk.has_value());
      // The chunk it failed in is the one after the chunks counted.
      EXPECT_EQ(*direct.damageAtChunk, direct.recordedBytes / kChunkBytes);
    } else {
      EXPECT_EQ(direct.recordedBytes, 500 * kSectorBytes);
    }
    EXPECT_EQ(queued.failed, direct.failed);
    EXPECT_EQ(queued.failedAt, direct.failedAt);
    EXPECT_EQ(queued.console, direct.console);
    EXPECT_EQ(queued.recordedBytes, direct.recordedBytes);
    EXPECT_EQ(queued.damageAtChunk, direct.damageAtChunk);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(queued.samplesSeen[t], direct.samplesSeen[t]) << "track " << t + 1;
      EXPECT_EQ(queued.crc32[t], direct.crc32[t]) << "track " << t + 1;
    }
  }
}

}  // namespace
}  // namespace pelkor
