// Position-error correction end to end: a music-like disc behind a drive that
// starts its reads off target, recorded through readAhead and take as the
// copy loop does, and compared with the disc's own bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "cd/sizes.h"
#include "stream/stream_rig.h"

namespace pelkor::testing {
namespace {

// Track 2 is the range: 600 sectors (24 blocks) from LBA 300, with music
// before and after it for reads that start early or late.
const std::vector<SyntheticTrack> kDisc = {{300}, {600}, {300}};
constexpr int64_t kRangeStartByte = 300 * 2352;
constexpr int32_t kRangeBytes = 600 * 2352;
constexpr int32_t kSearchFrames = 1175;  // shifts up to 4700 bytes each way

// Where in the disc the output is one contiguous run of its bytes: the shift
// against the range's start, looked for within `withinBytes` of it.
std::optional<int32_t> contiguousFrom(const StreamRig& rig, const std::vector<uint8_t>& out,
                                      int32_t withinBytes) {
  const std::size_t head = std::min<std::size_t>(out.size(), 2352);
  for (int32_t shift = -withinBytes; shift <= withinBytes; shift += 4) {
    const std::vector<uint8_t> first = rig.sourceBytes(kRangeStartByte + shift, head);
    if (std::equal(first.begin(), first.end(), out.begin()) &&
        rig.sourceBytes(kRangeStartByte + shift, out.size()) == out) {
      return shift;
    }
  }
  return std::nullopt;
}

struct Recording {
  std::unique_ptr<StreamRig> rig;
  std::vector<uint8_t> out;
  uint16_t errors = 0;
  std::vector<int32_t> seeks;  // frames
  std::size_t setupSeeks = 0;  // setup's read test and probes
};

Recording record(DriveModelOptions model, bool ccm) {
  Recording r;
  r.rig = std::make_unique<StreamRig>(kDisc, &model);
  r.rig->plan.ccm = ccm;
  EXPECT_TRUE(r.rig->open(2, 2)) << r.rig->tp.host.console.text;
  EXPECT_EQ(r.rig->stream().totalBytes(), kRangeBytes);
  r.setupSeeks = r.rig->drive->seekErrors().size();
  r.out = r.rig->recordAll();
  r.errors = static_cast<uint16_t>(r.rig->stream().damage().inexactBlocks);
  r.seeks = r.rig->drive->seekErrors();
  EXPECT_TRUE(r.rig->stream().exhausted());
  return r;
}

TEST(Correction, AnExactDriveGivesTheRangeByteForByte) {
  for (bool ccm : {false, true}) {
    StreamRig rig(kDisc);
    rig.plan.ccm = ccm;
    ASSERT_TRUE(rig.open(2, 2));
    EXPECT_EQ(rig.recordAll(), rig.sourceBytes(kRangeStartByte, kRangeBytes)) << "CCM " << ccm;
    EXPECT_EQ(rig.stream().damage().inexactBlocks, 0u);
    EXPECT_EQ(rig.stream().statusText(), "     0      0");
  }
}

// Relative shifts of up to twice the jitter, all inside the search range:
// nothing repeated, nothing dropped, no error counted. Only the first block,
// which has nothing to align with, may start off target: by its own error,
// or, anchored by copies, by less.
TEST(Correction, JitterInsideTheSearchRangeLeavesNoSeam) {
  for (int32_t jitter : {8, 100, 500}) {
    for (bool ccm : {false, true}) {
      for (uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message()
                     << "jitter " << jitter << " CCM " << ccm << " seed " << seed);
        DriveModelOptions model;
        model.jitterFrames = jitter;
        model.seed = seed;
        const Recording r = record(model, ccm);
        const std::optional<int32_t> start = contiguousFrom(*r.rig, r.out, 4 * jitter);
        ASSERT_TRUE(start.has_value()) << "the output is not one run of the disc's bytes";
        if (r.rig->stream().damage().startCopies == 0) {
          EXPECT_EQ(*start, 4 * r.seeks.at(r.setupSeeks));  // the first block's own error
        } else {
          // Anchored by copies (CCM's probe found the drive off target):
          // their centre lies nearer the target than the drive's errors reach.
          EXPECT_LE(std::abs(*start), 2 * jitter);
        }
        EXPECT_NEAR(static_cast<double>(r.out.size()), kRangeBytes, 8.0 * jitter);
        EXPECT_EQ(r.errors, 0);
        // The drive really was off target, by different amounts.
        EXPECT_GT(std::count_if(r.seeks.begin(), r.seeks.end(),
                                [&](int32_t d) { return d != r.seeks[r.setupSeeks]; }),
                  5);
      }
    }
  }
}

// A drive cache of one block serves the re-read overlap as first delivered:
// the overlap then matches at shift 0 although the new sectors after it come
// from a fresh, differently placed seek. The block after next, read first,
// pushes the overlap out of the cache, so the re-read is a real one.
TEST(Correction, CacheCounterMeasuresDefeatADriveCache) {
  DriveModelOptions model;
  model.jitterFrames = 100;
  model.cacheSectors = 27;

  const Recording withCcm = record(model, true);
  EXPECT_TRUE(contiguousFrom(*withCcm.rig, withCcm.out, 400).has_value());
  EXPECT_EQ(withCcm.errors, 0);

  const Recording withoutCcm = record(model, false);
  EXPECT_EQ(withoutCcm.errors, 0);  // every overlap "matched": the cache hides the fault
  const std::vector<uint8_t> firstBlock(withoutCcm.out.begin(),
                                        withoutCcm.out.begin() + kBlockBytes);
  const std::optional<int32_t> start = contiguousFrom(*withoutCcm.rig, firstBlock, 400);
  ASSERT_TRUE(start.has_value());
  // The first place where the output leaves the disc's run is a block
  // boundary, and after it the audio goes on from elsewhere: a jump forward
  // (audio dropped) or back (audio repeated).
  const StreamRig& disc = *withoutCcm.rig;
  const std::vector<uint8_t> run =
      disc.sourceBytes(kRangeStartByte + *start, withoutCcm.out.size());
  std::size_t seam = 0;
  while (seam < run.size() && run[seam] == withoutCcm.out[seam]) ++seam;
  ASSERT_LT(seam, run.size()) << "no seam: the cache fault did not show";
  seam -= seam % 4;
  EXPECT_EQ((seam - kBlockBytes) % (25 * 2352), 0u) << "seam at byte " << seam;
  std::optional<int32_t> jump;
  for (int32_t d = -800; d <= 800 && !jump; d += 4) {
    if (d != 0 && disc.sourceBytes(kRangeStartByte + *start + seam + d, 2352) ==
                      std::vector<uint8_t>(withoutCcm.out.begin() + seam,
                                           withoutCcm.out.begin() + seam + 2352)) {
      jump = d;
    }
  }
  ASSERT_TRUE(jump.has_value()) << "after the seam the audio is from nowhere near";
  ::testing::Test::RecordProperty("jumpBytes", *jump);
}

// Relative shifts beyond 1175 frames cannot be aligned: exactly those blocks
// are counted as errors, and the others are still aligned exactly.
TEST(Correction, BlocksBeyondTheSearchRangeAreCountedAsErrors) {
  for (uint64_t seed : {1, 7}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    DriveModelOptions model;
    model.jitterFrames = 3000;
    model.seed = seed;
    const Recording r = record(model, false);
    // The read test, then one seek a block: the range's 24 and those read
    // past its end to make up for the shifts.
    ASSERT_GE(r.seeks.size(), 1u + 24u);
    ASSERT_LE(r.seeks.size(), 1u + 24u + 4u);
    uint16_t beyond = 0;
    for (std::size_t k = 2; k < r.seeks.size(); ++k) {
      beyond += std::abs(r.seeks[k] - r.seeks[k - 1]) > kSearchFrames;
    }
    EXPECT_GT(beyond, 0);
    EXPECT_LT(beyond, 23);
    EXPECT_EQ(r.errors, beyond);
  }
}

// Where the output first leaves the run its first block starts (for messages).
std::size_t firstSeam(const StreamRig& rig, const std::vector<uint8_t>& out, int32_t within) {
  const std::size_t head = std::min<std::size_t>(out.size(), 2352);
  for (int32_t shift = -within; shift <= within; shift += 4) {
    const std::vector<uint8_t> run = rig.sourceBytes(kRangeStartByte + shift, out.size());
    if (!std::equal(run.begin(), run.begin() + head, out.begin())) continue;
    return static_cast<std::size_t>(std::mismatch(run.begin(), run.end(), out.begin()).first -
                                    run.begin());
  }
  return 0;
}

// Caches far larger than a block: the cache is measured at setup and the
// blocks are read in groups last to first, so that no overlap is still cached
// when its block is read. One contiguous run, every block matched, at a read
// cost a little above the 27/25 of the overlap itself.
TEST(Correction, CachesOfHundredsOfSectorsAreOutrun) {
  const std::vector<SyntheticTrack> disc = {{300}, {3000}, {3000}};
  for (uint32_t cache : {27u, 54u, 100u, 1000u}) {
    for (uint64_t seed : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "cache " << cache << " seed " << seed);
      DriveModelOptions model;
      model.jitterFrames = 8;
      model.cacheSectors = cache;
      model.seed = seed;
      StreamRig rig(disc, &model);
      ASSERT_TRUE(rig.open(2, 2)) << rig.tp.host.console.text;
      const uint64_t setup = rig.stream().damage().sectorsRequested;
      EXPECT_FALSE(rig.setup.cacheUncovered);
      EXPECT_GE(rig.setup.measuredCacheSectors, cache);
      const std::vector<uint8_t> out = rig.recordAll();
      const std::optional<int32_t> start = contiguousFrom(rig, out, 4 * 8);
      const StreamDamage damage = rig.stream().damage();
      EXPECT_TRUE(start.has_value())
          << "not one run of the disc's bytes; group " << damage.ccmGroupBlocks << " measured "
          << damage.measuredCacheSectors << " seam " << firstSeam(rig, out, 4 * 8);
      EXPECT_EQ(damage.inexactBlocks, 0u);
      EXPECT_FALSE(damage.cacheUncovered);
      EXPECT_EQ(damage.measuredCacheSectors, rig.setup.measuredCacheSectors);
      EXPECT_NEAR(static_cast<double>(out.size()), 3000.0 * 2352, 8.0 * 4);
      // Setup's probe is paid once per run; the reads of the range itself
      // stay near the overlap's own 27/25.
      const double cost = static_cast<double>(damage.sectorsRequested - setup) / 3000.0;
      std::printf("cache %u: setup %llu sectors, range %.3f sectors read per sector delivered\n",
                  cache, static_cast<unsigned long long>(setup), cost);
      // The range's short last group adds reads far away to make up its
      // distance; the anchored start's first copies (at most a block each)
      // and the copies that prove its place, with a turn of the cache for
      // every nine, are paid once per run.
      EXPECT_GT(damage.startCopies, 0u);
      EXPECT_FALSE(damage.startUnproven);
      const uint64_t proofCopies = damage.startCopies > 25 ? damage.startCopies - 25 : 0;
      EXPECT_LE(damage.proofSectors, 3 * proofCopies + (proofCopies / 9 + 1) * (2 * cache + 60));
      const double anchoring =
          (25.0 * double{kBlockSectors} + static_cast<double>(damage.proofSectors)) / 3000.0;
      EXPECT_LT(cost, 27.0 / 25.0 + 0.15 + anchoring);
      // The probe's own turns of the cache: measuring it, then the three
      // tests for reading ahead, each with a turn before and after, and the
      // turn that leaves it clear of the range.
      EXPECT_LT(setup, 3u * cache + 200u + 7u * (cache + 60u));
    }
  }
}

// An exact drive costs the probe only a few sectors, and no group grows.
TEST(Correction, AnExactDriveIsProbedCheaply) {
  DriveModelOptions model;
  model.cacheSectors = 1000;
  StreamRig rig({{300}, {3000}, {3000}}, &model);
  ASSERT_TRUE(rig.open(2, 2));
  EXPECT_LE(rig.stream().damage().sectorsRequested, 1u + 8u * 4u);
  EXPECT_EQ(rig.stream().damage().ccmGroupBlocks, 2u);
  EXPECT_EQ(rig.setup.measuredCacheSectors, 0u);
  EXPECT_EQ(rig.recordAll(), rig.sourceBytes(300 * 2352, 3000 * 2352));
}

// A cache the pool cannot outrun is reported, not hidden: the group is then
// every buffer.
TEST(Correction, ACacheBeyondThePoolIsReported) {
  DriveModelOptions model;
  model.jitterFrames = 8;
  model.cacheSectors = 1000;
  StreamRig rig({{300}, {3000}, {3000}}, &model);
  rig.plan.poolLimitBytes = 372 * 1024;  // six buffers
  ASSERT_TRUE(rig.open(2, 2));
  EXPECT_TRUE(rig.setup.cacheUncovered);
  EXPECT_GT(rig.setup.measuredCacheSectors, (2u * 6u - 2u) * 25u);  // what six can outrun
  const StreamDamage damage = rig.stream().damage();
  EXPECT_TRUE(damage.cacheUncovered);
  EXPECT_EQ(damage.ccmGroupBlocks, 6u);
}

// A drive whose read offset is +N returns the disc's bytes N samples early;
// a stream with the same sample offset gives the disc's own bytes, for
// offsets within a sector, beyond one and negative, with and without jitter.
TEST(Correction, ASampleOffsetUndoesTheDrivesReadOffset) {
  for (int32_t offset : {48, 667, -30}) {
    for (int32_t jitter : {0, 8}) {
      for (bool ccm : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "offset " << offset << " jitter " << jitter << " CCM " << ccm);
        DriveModelOptions model;
        model.offsetSamples = offset;
        model.jitterFrames = jitter;
        StreamRig rig(kDisc, &model);
        rig.plan.ccm = ccm;
        rig.plan.sampleOffset = offset;
        ASSERT_TRUE(rig.open(2, 2));
        const std::vector<uint8_t> out = rig.recordAll();
        if (jitter == 0) {
          EXPECT_EQ(out, rig.sourceBytes(kRangeStartByte, kRangeBytes));
        } else {
          EXPECT_TRUE(contiguousFrom(rig, out, 4 * jitter).has_value());
          EXPECT_EQ(rig.stream().damage().inexactBlocks, 0u);
        }
      }
    }
  }
}

// Without a drive offset the sample offset moves the recording: it starts N
// samples later, and what lies before the disc's first sector is silence.
TEST(Correction, ASampleOffsetMovesTheRecordingAndPadsOffTheDiscWithSilence) {
  for (int32_t offset : {48, 667, -30, -700}) {
    for (bool ccm : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " CCM " << ccm);
      StreamRig rig({{100}, {200}});
      rig.plan.ccm = ccm;
      rig.plan.sampleOffset = offset;
      ASSERT_TRUE(rig.open(1, 1));
      EXPECT_EQ(rig.recordAll(), rig.sourceBytes(4 * offset, 100 * 2352));
      StreamRig last({{100}, {200}});
      last.plan.ccm = ccm;
      last.plan.sampleOffset = offset;
      ASSERT_TRUE(last.open(2, 2));
      // Past the lead-out: silence (sourceBytes gives zeros off the disc).
      EXPECT_EQ(last.recordAll(), last.sourceBytes(100 * 2352 + 4 * offset, 200 * 2352));
    }
  }
}

// Each count of what was read again, or could not be placed, comes with
// one event at the first new sector of its block or read: the events add up
// to the counts, and lie in the range (or the reads past its end). Some rows
// rescue blocks or reads, some settle stretches, some leave blocks unplaced.
TEST(Correction, DamageEventsAddUpToTheCountsWhereTheyHappened) {
  // The range is tracks 2 to 4, sectors 300 to 899, silence in its middle.
  const std::vector<SyntheticTrack> disc = {{300}, {250}, {100, TrackKind::silence}, {250}, {300}};
  struct Row {
    const char* name;
    DriveModelOptions model;
    bool ccm;
    std::optional<int32_t> bad;  // a sector every read of fails
  };
  auto model = [](int32_t jitter, uint32_t cache, uint64_t seed) {
    DriveModelOptions m;
    m.jitterFrames = jitter;
    m.cacheSectors = cache;
    m.seed = seed;
    return m;
  };
  DriveModelOptions bad = model(0, 0, 1);
  bad.badSectors = {{450, 450}};
  DriveModelOptions flaky = model(0, 0, 2);
  flaky.flakySectors = {{700, 700}};
  const Row rows[] = {
      {"beyond the search", model(3000, 0, 1), false, {}},
      {"beyond the search, CCM", model(3000, 0, 7), true, {}},
      {"off target through silence", model(8, 27, 1), true, {}},
      {"off target through silence, seed 3", model(8, 27, 3), false, {}},
      {"a bad sector", bad, false, 450},
      {"a flaky sector", flaky, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StreamRig rig(disc, &row.model);
    rig.plan.ccm = row.ccm;
    rig.plan.retries = 5;
    ASSERT_TRUE(rig.open(2, 4)) << rig.tp.host.console.text;
    // The copy loop, keeping the damage as it stood after each turn.
    std::vector<std::pair<DamageMark, std::vector<DamageEvent>>> turns;
    std::vector<uint8_t> dest(32768);
    for (int turn = 0; turn < 100000 && !rig.stream().exhausted(); ++turn) {
      rig.stream().readAhead();
      (void)rig.stream().take(dest.data(), static_cast<int32_t>(dest.size()));
      turns.emplace_back(rig.stream().damageMark(), rig.stream().damage().events);
    }
    const StreamDamage damage = rig.stream().damage();
    // A recording that ends at a turn reports the events up to it.
    for (const auto& [mark, events] : turns) {
      EXPECT_EQ(rig.stream().damageAt(mark).events, events);
    }
    std::map<DamageKind, uint32_t> counts;
    for (const DamageEvent& event : damage.events) {
      ++counts[event.kind];
      EXPECT_GE(event.lba, 300);
      EXPECT_LT(event.lba, 900 + 4 * static_cast<int32_t>(kBlockSectors));
      // The failed read holds the sector, in its overlap or its new sectors.
      if (row.bad && event.kind == DamageKind::unrescuedRead) {
        EXPECT_LE(event.lba - rig.plan.overlapSectors, *row.bad);
        EXPECT_GT(event.lba + static_cast<int32_t>(kBlockSectors), *row.bad);
      }
    }
    EXPECT_EQ(counts[DamageKind::inexactBlock] + counts[DamageKind::unplacedBlock],
              damage.inexactBlocks);
    EXPECT_EQ(counts[DamageKind::rescuedBlock], damage.rescuedBlocks);
    EXPECT_EQ(counts[DamageKind::rescuedRead], damage.rescuedReads);
    EXPECT_EQ(counts[DamageKind::unrescuedRead], damage.unrescuedReads);
    EXPECT_EQ(counts[DamageKind::settledStretch], damage.settledStretches);
    EXPECT_EQ(counts[DamageKind::unplacedBlock], damage.unsettledBlocks);
    EXPECT_EQ(counts[DamageKind::unsettledStretch], damage.unsettledStretches);
  }
}

// A pool whose every buffer is one group can never leave one for copies:
// the stream reads the range to its end rather than wait for a buffer.
TEST(Correction, AGroupOfEveryBufferStillRecordsTheRangeThroughSilence) {
  DriveModelOptions model;
  model.jitterFrames = 8;
  model.cacheSectors = 1000;
  StreamRig rig({{300}, {300}, {60, TrackKind::silence}, {300}, {300}}, &model);
  rig.plan.poolLimitBytes = 372 * 1024;  // six buffers
  rig.plan.ccm = true;
  ASSERT_TRUE(rig.open(2, 4));
  ASSERT_EQ(rig.stream().damage().ccmGroupBlocks, 6u);
  const std::vector<uint8_t> out = rig.recordAll();
  EXPECT_TRUE(rig.stream().exhausted());
  EXPECT_EQ(out.size(), static_cast<std::size_t>(rig.stream().totalBytes()));
}

// Where the music comes back after silence the overlap matches anywhere,
// and copies settle the block. With the cache counter measures a group's
// blocks are held while it is queued: after a long stretch of music the
// queue is full by then, and the copies still need a buffer of their own.
// Silences of one block to many, small and large caches: the range is one
// run of the disc's bytes and every block is placed.
TEST(Correction, MusicAfterSilenceIsPlacedExactlyThroughTheCacheCounterMeasures) {
  struct Row {
    int32_t music;
    int32_t silence;
    uint32_t cache;
  };
  constexpr int64_t kStart = 200 * 2352;
  const Row rows[] = {{300, 30, 27},   {300, 120, 27},   {300, 300, 27},
                      {2000, 300, 27}, {2000, 1000, 27}, {2000, 300, 1000}};
  for (const Row& row : rows) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message()
                   << "silence " << row.silence << ", cache " << row.cache << ", seed " << seed);
      const std::vector<SyntheticTrack> disc = {
          {200}, {row.music}, {row.silence, TrackKind::silence}, {row.music}, {200}};
      DriveModelOptions model;
      model.jitterFrames = 8;
      model.cacheSectors = row.cache;
      model.seed = seed;
      StreamRig rig(disc, &model);
      rig.plan.ccm = true;
      ASSERT_TRUE(rig.open(2, 4)) << rig.tp.host.console.text;
      const std::vector<uint8_t> out = rig.recordAll();
      const StreamDamage damage = rig.stream().damage();
      EXPECT_EQ(damage.inexactBlocks, 0u);
      EXPECT_EQ(damage.unsettledBlocks, 0u);
      ASSERT_EQ(out.size(), static_cast<std::size_t>(rig.stream().totalBytes()));
      // One run of the disc's bytes, wherever the start was anchored.
      std::optional<int32_t> from;
      for (int32_t shift = -64; shift <= 64 && !from; shift += 4) {
        if (rig.sourceBytes(kStart + shift, out.size()) == out) from = shift;
      }
      EXPECT_TRUE(from.has_value());
    }
  }
}

}  // namespace
}  // namespace pelkor::testing
