// The disc's audio beside a recording, read again for the read-offset
// search: the samples the drive delivers there, in place even when the read
// lands off target, and silence without a request where the disc holds no
// audio.

#include "recorder/surrounding_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cd/sizes.h"
#include "discs/drive_model.h"
#include "support/model_reader.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor {
namespace {

constexpr auto kSector = static_cast<int64_t>(kSectorBytes);
constexpr int64_t kMargin = 5 * kSector;  // what the offset search asks for either side

// Tracks at LBAs 0, 40, 80 and 120; the data track ends the audio at 120.
const std::vector<SyntheticTrack> kTracks = {
    {40, TrackKind::music}, {40, TrackKind::music}, {40, TrackKind::music}, {40, TrackKind::data}};

// A drive model over the disc, and the sectors asked of it.
struct Rig {
  explicit Rig(DriveModelOptions options) {
    std::unique_ptr<InMemoryDisc> disc = makeSyntheticDisc(kTracks, 11);
    image = disc->image();
    layout = disc->discLayout();
    drive = std::make_unique<DriveModel>(std::move(disc), std::move(options));
    reader = std::make_unique<ModelReader>(*drive);
  }

  // The byte the drive delivers at `readerByte`: the disc's from its offset earlier.
  uint8_t delivered(int64_t readerByte) const {
    const int64_t at = readerByte - int64_t{drive->options().offsetSamples} * kSampleBytes;
    return at >= 0 && at < static_cast<int64_t>(image.size()) ? image[std::size_t(at)] : 0;
  }
  std::vector<uint8_t> delivered(int64_t readerByte, int64_t count) const {
    std::vector<uint8_t> bytes;
    for (int64_t i = 0; i < count; ++i) bytes.push_back(delivered(readerByte + i));
    return bytes;
  }

  // The stream of track `number` recorded with `sampleOffset`.
  StreamOnDisc place(int number, int32_t sampleOffset) const {
    StreamOnDisc p;
    p.startByte = int64_t{layout.tracks[std::size_t(number - 1)].startLba} * kSector +
                  int64_t{sampleOffset} * kSampleBytes;
    p.audioStart = 0;
    p.audioEnd = audioEndLba(layout);
    return p;
  }

  std::vector<uint8_t> read(const StreamOnDisc& p, int64_t from, int64_t count, int64_t knownByte,
                            int64_t knownCount) {
    const std::vector<uint8_t> known = delivered(p.startByte + knownByte, knownCount);
    return readSurrounding(*reader, block, p, from, uint64_t(count), knownByte, known);
  }

  std::vector<uint8_t> image;
  DiscLayout layout;
  std::unique_ptr<DriveModel> drive;
  std::unique_ptr<ModelReader> reader;
  std::vector<uint8_t> block = std::vector<uint8_t>(kBlockBytes);
};

DriveModelOptions driveWith(int32_t offset, int32_t jitter, uint64_t seed) {
  DriveModelOptions options;
  options.offsetSamples = offset;
  options.jitterFrames = jitter;
  options.seed = seed;
  return options;
}

// Before and after track 2, recorded as the reader delivers it: the bytes
// there are the drive's, also where its reads land off target.
TEST(SurroundingAudio, HoldsTheDrivesBytesBesideTheRecording) {
  struct Case {
    const char* name;
    int32_t driveOffset;
    int32_t jitter;
    uint64_t seed;
    int32_t sampleOffset;  // --offset of the recording
  };
  std::vector<Case> cases = {
      {"an exact drive", 0, 0, 1, 0},
      {"a read offset of +667", 667, 0, 1, 0},
      {"a read offset of -30", -30, 0, 1, 0},
      {"a recording's own offset", 6, 0, 1, -13},
      {"jitter far beyond a sector", 6, 1100, 3, 0},
  };
  for (uint64_t seed = 1; seed <= 6; ++seed) cases.push_back({"jitter 40", 6, 40, seed, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(c.seed));
    Rig rig(driveWith(c.driveOffset, c.jitter, c.seed));
    const StreamOnDisc place = rig.place(2, c.sampleOffset);
    const int64_t recorded = 40 * kSector;
    EXPECT_EQ(rig.read(place, -kMargin, kMargin, 0, kSector),
              rig.delivered(place.startByte - kMargin, kMargin));
    EXPECT_EQ(rig.read(place, recorded, kMargin, recorded - kSector, kSector),
              rig.delivered(place.startByte + recorded, kMargin));
  }
}

// Sectors asked for, for the cases that must ask for none or stay short of one.
class CountingReader : public SectorReader {
 public:
  explicit CountingReader(SectorReader& inner) : inner_(inner) {}
  SectorRead read(int32_t first, uint16_t count, std::span<uint8_t> into) override {
    end_ = std::max(end_, first + count);
    return inner_.read(first, count, into);
  }
  uint64_t sectorsRequested() const override { return inner_.sectorsRequested(); }
  int32_t end() const { return end_; }

 private:
  SectorReader& inner_;
  int32_t end_ = 0;
};

TEST(SurroundingAudio, IsSilenceWithoutARequestWhereTheDiscHoldsNoAudio) {
  Rig rig(driveWith(6, 0, 1));
  CountingReader counting(*rig.reader);
  auto read = [&](const StreamOnDisc& p, int64_t from, int64_t count, int64_t knownByte) {
    const std::vector<uint8_t> known = rig.delivered(p.startByte + knownByte, kSector);
    return readSurrounding(counting, rig.block, p, from, uint64_t(count), knownByte, known);
  };
  const std::vector<uint8_t> silence(std::size_t(kMargin), 0);
  // Before the disc's start.
  EXPECT_EQ(read(rig.place(1, 0), -kMargin, kMargin, 0), silence);
  EXPECT_EQ(rig.reader->sectorsRequested(), 0u);
  // Past the audio's end, in the data track.
  const StreamOnDisc last = rig.place(3, 0);
  EXPECT_EQ(read(last, 40 * kSector, kMargin, 39 * kSector), silence);
  EXPECT_EQ(rig.reader->sectorsRequested(), 0u);
  // Across the audio's end: the audio up to it, silence after, and no sector
  // of the data track asked for.
  const StreamOnDisc early = rig.place(3, -300);
  const std::vector<uint8_t> across = read(early, 40 * kSector, kMargin, 39 * kSector);
  const int64_t audio = 300 * kSampleBytes;
  std::vector<uint8_t> want = rig.delivered(early.startByte + 40 * kSector, audio);
  want.resize(std::size_t(kMargin), 0);
  EXPECT_EQ(across, want);
  EXPECT_EQ(counting.end(), 120);
}

TEST(SurroundingAudio, AReadThatFailsGivesNothing) {
  DriveModelOptions options = driveWith(0, 0, 1);
  options.badSectors = {{37, 37}};  // in the margin before track 2
  Rig rig(options);
  EXPECT_TRUE(rig.read(rig.place(2, 0), -kMargin, kMargin, 0, kSector).empty());
  // More than a block is not asked for at once.
  EXPECT_TRUE(rig.read(rig.place(2, 0), -30 * kSector, 30 * kSector, 0, kSector).empty());
}

}  // namespace
}  // namespace pelkor
