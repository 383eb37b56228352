// Opening the stream: the block pool on the DOS heap, what the stream makes
// of the buffers it gets, the raw-read test and the overlap's limit.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream/stream_rig.h"

namespace pelkor::testing {
namespace {

const std::vector<SyntheticTrack> kFourTracks = {
    {100, TrackKind::music},
    {200, TrackKind::music},
    {300, TrackKind::music},
    {400, TrackKind::data}};  // LBAs 0, 100, 300, 600; lead-out 1000

TEST(StreamSetup, TheRawReadTestReadsTheLastSectorOfTheFirstTrack) {
  StreamRig rig(kFourTracks);
  rig.plan.ccm = false;  // with CCM the drive is probed after the test
  ASSERT_TRUE(rig.open(2, 3));
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{299, 1}}));
  EXPECT_EQ(std::memcmp(rig.pool->blocks()[0].data(), rig.disc->sector(299), 2352), 0);
  EXPECT_EQ(rig.stream().queue().count(), 0u);
  EXPECT_EQ(rig.stream().position().nextSector, 100);
  EXPECT_EQ(rig.stream().position().sectorsLeft, 500);
  EXPECT_EQ(rig.stream().totalBytes(), 500 * 2352);
}

// A bad sector where the test reads is not a drive without raw reads, nor
// is a track, or a disc, that does not read at all: the driver's read fault
// says the drive tried.
TEST(StreamSetup, BadSectorsWhereTheTestReadsAreNoDriveWithoutRawReads) {
  for (const std::vector<std::pair<int32_t, int32_t>>& bad :
       {std::vector<std::pair<int32_t, int32_t>>{{299, 299}},
        {{299, 299}, {100, 100}},
        {{100, 299}},   // the first track of the range
        {{0, 599}}}) {  // every audio sector
    DriveModelOptions model;
    model.badSectors = bad;
    StreamRig rig(kFourTracks, &model);
    rig.plan.ccm = false;
    EXPECT_TRUE(rig.open(2, 3));
    EXPECT_FALSE(rig.setup.rawReadsRefused);
    EXPECT_EQ(rig.reads().front(), (Read{299, 1}));
    EXPECT_LE(rig.reads().size(), 10u);
  }
}

// A drive without raw reads fails the test; what was allocated stays with
// its owners until they release it.
TEST(StreamSetup, ADriveWithoutRawReadsIsRefused) {
  StreamRig rig(kFourTracks);
  rig.disc->setRawReadSupported(false);
  EXPECT_FALSE(rig.open(1, 2));
  EXPECT_TRUE(rig.setup.rawReadsRefused);
  EXPECT_FALSE(rig.setup.memoryError);
  EXPECT_EQ(rig.tp.heap.liveBlocks(), 35u);
  rig.close();
  EXPECT_EQ(rig.tp.heap.liveBlocks(), 0u);
}

struct PoolRow {
  int32_t poolKb;
  std::size_t buffers;
  bool opens;
  bool ccmOff;
};

// The pool takes buffers until they reach the limit; fewer than 3 cannot
// start a stream, fewer than 4 leave no room for the cache counter measures.
TEST(StreamSetup, ThePoolLimitSetsThePoolSize) {
  const std::vector<PoolRow> rows = {
      {186, 3, true, true},        {187, 4, true, false},
      {124, 2, false, false},      {125, 3, true, true},
      {0, 1, false, false},        {-40, 1, false, false},
      {2048, 34, true, false},     {8000, 128, true, false},
      {3000000, 128, true, false},  // the limit in bytes does not wrap
  };
  for (const PoolRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << "pool " << r.poolKb << " KB");
    StreamRig rig(kFourTracks, nullptr, 16 * 1024 * 1024);
    rig.plan.poolLimitBytes = int64_t{r.poolKb} * 1024;
    EXPECT_EQ(rig.open(1, 1), r.opens);
    EXPECT_EQ(rig.pool->size(), r.buffers);
    EXPECT_EQ(rig.setup.buffers, r.buffers);
    EXPECT_EQ(rig.setup.memoryError, !r.opens);
    EXPECT_EQ(rig.setup.ccmOffForLowBuffers, r.ccmOff);
    if (!r.opens) {
      EXPECT_TRUE(rig.reads().empty());
    }
    // The request block and every buffer, until the owners let them go.
    EXPECT_EQ(rig.tp.heap.liveBlocks(), r.buffers + 1);
    rig.close();
    EXPECT_EQ(rig.tp.heap.liveBlocks(), 0u);
  }
}

TEST(StreamSetup, MemoryBoundsThePoolWhateverTheLimitSays) {
  {
    StreamRig rig(kFourTracks, nullptr, 60000);
    EXPECT_FALSE(rig.open(1, 1));
    EXPECT_EQ(rig.setup.buffers, 0u);
    EXPECT_TRUE(rig.setup.memoryError);
  }
  for (bool ccm : {true, false}) {
    StreamRig rig(kFourTracks, nullptr, 3 * 63504 + 32);  // the request block takes 32
    rig.plan.ccm = ccm;
    EXPECT_TRUE(rig.open(1, 1));
    EXPECT_EQ(rig.setup.buffers, 3u);
    EXPECT_EQ(rig.setup.ccmOffForLowBuffers, ccm);  // nothing to turn off without CCM
  }
}

// Larger overlaps would search past the end of a block buffer: the stream
// uses 13 sectors whatever the plan asks for, and reports the limit as the
// plan says it was applied.
TEST(StreamSetup, TheOverlapIsLimitedTo13) {
  for (uint16_t asked : {13, 20}) {
    SCOPED_TRACE(asked);
    StreamRig rig(kFourTracks);
    rig.plan.overlapSectors = asked;
    rig.plan.overlapLimited = true;
    rig.plan.ccm = false;
    ASSERT_TRUE(rig.open(2, 3));
    EXPECT_TRUE(rig.setup.overlapLimited);
    rig.tp.requests.clearLog();
    rig.stream().readAhead();
    rig.stream().readAhead();
    EXPECT_EQ(rig.reads(), (std::vector<Read>{{100, 27}, {114, 27}}));
    EXPECT_EQ(rig.stream().queue().slot(1).start, 13 * 2352);
    EXPECT_EQ(rig.stream().position().sectorsLeft, 500 - 27 - 14);
  }
}

}  // namespace
}  // namespace pelkor::testing
