// The sectors the cache counter measures read to turn a large cache over:
// on a drive that misses its target, a rip of one track and of the whole
// disc is one run of the disc's bytes with its exact length, whatever the
// fills had to keep clear of; where no sectors are far enough from the
// stream, the rip says that shifts may go unseen.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cd/sizes.h"
#include "discs/drive_model.h"
#include "stream/cd_stream.h"
#include "support/model_reader.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor::testing {
namespace {

struct Rip {
  StreamSetup setup;
  StreamDamage damage;
  std::vector<uint8_t> out;
  std::vector<uint8_t> image;
  int64_t rangeByte = 0;
  std::size_t rangeBytes = 0;
};

// Tracks `first` to `last` of `tracks` through a drive with `jitter`
// frames of jitter and `cache` sectors of cache, in the default pool, with
// the default retries.
Rip rip(const std::vector<SyntheticTrack>& tracks, uint32_t cache, uint64_t seed, int first,
        int last, int32_t jitter = 8) {
  std::unique_ptr<InMemoryDisc> disc = makeSyntheticDisc(tracks, 11);
  Rip r;
  r.image = disc->image();
  const DiscLayout layout = disc->discLayout();
  DriveModelOptions options;
  options.jitterFrames = jitter;
  options.cacheSectors = cache;
  options.seed = seed;
  DriveModel drive(std::move(disc), options);
  ModelReader reader(drive);

  const StreamPlan plan =
      trackRangePlan(layout, first, last, tracks[std::size_t(first - 1)].sectors);
  r.rangeByte = int64_t{plan.firstSector} * kSectorBytes;
  r.rangeBytes = std::size_t(plan.sectors) * kSectorBytes;
  std::vector<std::vector<uint8_t>> storage(33, std::vector<uint8_t>(kBlockBytes));
  std::vector<std::span<uint8_t>> blocks(storage.begin(), storage.end());
  CdStream stream(plan, reader, blocks);
  r.setup = stream.setup();
  if (!r.setup.started()) return r;
  std::vector<uint8_t> chunk(32768);
  for (int turn = 0; turn < 100000 && !stream.exhausted(); ++turn) {
    stream.readAhead();
    const int32_t n = stream.take(chunk.data(), static_cast<int32_t>(chunk.size()));
    r.out.insert(r.out.end(), chunk.begin(), chunk.begin() + n);
  }
  r.damage = stream.damage();
  return r;
}

// The first byte of `r.out` that leaves the run of the disc its first
// sector starts (within `within` frames of the range's start); none when it
// is one run, 0 when not even the first sector is the disc's.
std::optional<std::size_t> seamOf(const Rip& r, int32_t within = 8) {
  const auto size = static_cast<int64_t>(r.image.size());
  auto byteAt = [&](int64_t at) { return at >= 0 && at < size ? r.image[std::size_t(at)] : 0; };
  for (int32_t d = -within; d <= within; ++d) {
    const int64_t from = r.rangeByte + 4 * int64_t{d};
    bool head = r.out.size() >= kSectorBytes;
    for (std::size_t i = 0; i < kSectorBytes && head; ++i)
      head = byteAt(from + int64_t(i)) == r.out[i];
    if (!head) continue;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
      if (byteAt(from + int64_t(i)) != r.out[i]) return i;
    }
    return std::nullopt;
  }
  return 0;
}

// A 100-second disc of music; a cache of 1000 sectors holds less than a
// tenth of it. Track 2 ends 750 sectors before the lead-out, the whole disc
// leaves nothing outside the range: the fills must keep clear of what the
// stream delivered a moment ago, or the last group's head block starts in
// sectors still cached and hides the drive's position error.
TEST(CcmFill, RipsThroughALargeCacheAreOneRunOfTheDisc) {
  const std::vector<SyntheticTrack> disc = {{2250}, {4500}, {750}};
  struct Case {
    const char* what;
    uint32_t cache;
    uint64_t seed;
    int first, last;
  };
  const Case cases[] = {
      {"track 2, cache 1000", 1000, 1, 2, 2},    {"track 2, cache 1000", 1000, 2, 2, 2},
      {"whole disc, cache 1000", 1000, 1, 1, 3}, {"whole disc, cache 1000", 1000, 4, 1, 3},
      {"track 1, cache 1000", 1000, 3, 1, 1},    {"track 3, cache 1000", 1000, 5, 3, 3},
      {"whole disc, cache 27", 27, 2, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << ", seed " << c.seed);
    const Rip r = rip(disc, c.cache, c.seed, c.first, c.last);
    ASSERT_TRUE(r.setup.started());
    EXPECT_FALSE(r.setup.cacheUncovered);
    EXPECT_EQ(r.damage.shortFills, 0u);
    EXPECT_EQ(r.out.size(), r.rangeBytes);
    // Only the disc's last bytes may differ, where its last read landed
    // early at every try and the rip says so.
    const std::optional<std::size_t> seam = seamOf(r);
    if (seam && r.damage.earlyEndBytes > 0) {
      EXPECT_GE(*seam, r.out.size() - static_cast<std::size_t>(r.damage.earlyEndBytes));
    } else {
      EXPECT_EQ(seam, std::nullopt) << "not one run of the disc's bytes";
    }
  }
}

// Discs a cache of 1000 sectors holds about half of: where the range leaves
// too few sectors clear of the stream for a fill to turn the cache over, the
// fills that fell short are counted (the rip ends with a warning, exit 5)
// rather than the last group's head block passed off as aligned; where it
// leaves enough, the rip is one run.
TEST(CcmFill, FillsWithTooFewSectorsClearOfTheStreamAreCounted) {
  struct Case {
    const char* what;
    std::vector<SyntheticTrack> disc;
    int first, last;
    bool fallsShort;
  };
  const Case cases[] = {
      {"the whole disc", {{1200}, {1000}}, 1, 2, true},
      {"a track with 999 sectors before it", {{1000}, {1000}}, 2, 2, true},
      {"a track with 1199 sectors before it", {{1200}, {1000}}, 2, 2, false},
      {"a track with 1200 sectors after it", {{1000}, {1200}}, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rip r = rip(c.disc, 1000, 1, c.first, c.last);
    ASSERT_TRUE(r.setup.started());
    EXPECT_EQ(r.out.size(), r.rangeBytes);
    EXPECT_EQ(r.damage.shortFills > 0, c.fallsShort) << r.damage.shortFills;
    if (!c.fallsShort) {
      EXPECT_EQ(seamOf(r), std::nullopt) << "not one run of the disc's bytes";
    }
  }
}

// A drive that lands up to 1000 frames off target: blocks beyond the
// overlap search are read again, and the last block of a group read again
// leaves its end cached as that read delivered it. The next group's head
// block starts there, so the cache is turned over before the next read, or
// its own landing would go unseen. (The start, beyond what the copies can
// align, may lie hundreds of samples off.)
TEST(CcmFill, ABlockReadAgainDoesNotLeaveItsEndCachedForTheNext) {
  const std::vector<SyntheticTrack> disc = {{2250}, {4500}, {750}};
  for (uint64_t seed : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const Rip r = rip(disc, 1000, seed, 2, 2, 1000);
    ASSERT_TRUE(r.setup.started());
    EXPECT_GT(r.damage.rescuedBlocks, 0u);
    EXPECT_EQ(r.damage.inexactBlocks, 0u);
    EXPECT_EQ(r.out.size(), r.rangeBytes);
    EXPECT_EQ(seamOf(r, 1200), std::nullopt) << "not one run of the disc's bytes";
  }
}

}  // namespace
}  // namespace pelkor::testing
