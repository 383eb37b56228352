// The read order of the cache counter measures, on its own.

#include "stream/ccm_scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelkor::testing {
namespace {

struct Step {
  std::size_t index;
  int32_t before;
  uint16_t newSectors;
  friend bool operator==(const Step&, const Step&) = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.index << ", " << s.before << ", " << s.newSectors << "}";
}

// The pre-reads one group makes, each held in the next slot from 10 on.
std::vector<Step> preReads(CcmScheduler& s, int32_t sectorsLeft, bool streamStart,
                           int32_t firstNew) {
  std::vector<Step> steps;
  std::size_t slot = 10;
  while (auto read = s.nextPreRead(sectorsLeft, streamStart, firstNew, 25)) {
    steps.push_back({read->index, read->newSectorsBefore, read->newSectors});
    s.hold(*read, slot++);
    if (steps.size() > 10) break;
  }
  return steps;
}

TEST(CcmScheduler, OffItNeverPreReads) {
  CcmScheduler off;
  EXPECT_FALSE(off.nextPreRead(1000, false, 25, 25).has_value());
  EXPECT_EQ(off.groupBlocks(), 0u);
  EXPECT_EQ(off.outrunSectors(1, 25), 0u);
}

// The blocks of a group are read last to first; a group shrinks to the
// blocks the range still has, and one block is no group.
TEST(CcmScheduler, AGroupIsReadLastToFirst) {
  struct Row {
    const char* what;
    std::size_t groupBlocks;
    bool groupStartsStream;
    int32_t sectorsLeft;
    bool streamStart;
    std::vector<Step> steps;
  };
  const std::vector<Row> rows = {
      {"two blocks", 2, false, 173, false, {{1, 25, 25}}},
      {"four blocks", 4, false, 173, false, {{3, 75, 25}, {2, 50, 25}, {1, 25, 25}}},
      {"the range's end shortens the last", 4, false, 60, false, {{2, 50, 10}, {1, 25, 25}}},
      {"one block left", 4, false, 25, false, {}},
      {"the stream's start, read in order", 3, false, 500, true, {}},
      {"the stream's start, in a group", 3, true, 500, true, {{2, 52, 25}, {1, 27, 25}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CcmScheduler s(CacheMeasure{0, false, r.groupBlocks, r.groupStartsStream, 0, 0});
    const int32_t firstNew = r.streamStart ? 27 : 25;
    EXPECT_EQ(preReads(s, r.sectorsLeft, r.streamStart, firstNew), r.steps);
    EXPECT_EQ(s.heldCount(), r.steps.size());
    EXPECT_EQ(s.groupBlocks(), r.steps.empty() ? 0u : r.steps.size() + 1);
  }
}

// A held block is followed through the queue's swaps until it is released;
// the group's end releases them all.
TEST(CcmScheduler, HeldBlocksAreFollowedUntilReleased) {
  CcmScheduler s(CacheMeasure{0, false, 3, false, 0, 0});
  ASSERT_EQ(preReads(s, 500, false, 25).size(), 2u);  // block 2 in slot 10, block 1 in 11
  EXPECT_TRUE(s.holds(10));
  EXPECT_TRUE(s.holds(11));
  EXPECT_FALSE(s.holds(12));

  s.slotMoved(10, 0);
  EXPECT_TRUE(s.holds(0));
  EXPECT_FALSE(s.holds(10));
  EXPECT_EQ(s.held(2).slot, 0u);
  EXPECT_EQ(s.held(2).newSectors, 25);

  s.release(1);
  EXPECT_FALSE(s.holds(11));
  EXPECT_EQ(s.heldCount(), 1u);
  s.endGroup();
  EXPECT_EQ(s.heldCount(), 0u);
  EXPECT_EQ(s.groupBlocks(), 0u);
  EXPECT_FALSE(s.holds(0));

  // The next group's blocks count as held only once they are read.
  const auto read = s.nextPreRead(500, false, 25, 25);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->index, 2u);
  EXPECT_FALSE(s.holds(0));
  s.hold(*read, 4);
  EXPECT_TRUE(s.holds(4));
}

// A short group comes sooner after the block it overlaps: it reads as many
// fill sectors as the missing blocks would have, within the fill's length.
TEST(CcmScheduler, AShortGroupIsMadeUpWithFillSectors) {
  struct Row {
    bool groupStartsStream;
    uint32_t fillLength;
    std::size_t blocks;
    uint32_t sectors;
  };
  for (const Row& r : {Row{true, 60, 4, 0}, Row{true, 60, 3, 25}, Row{true, 60, 1, 60},
                       Row{true, 0, 1, 0}, Row{false, 60, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << r.blocks << " blocks, fill " << r.fillLength);
    const CcmScheduler s(CacheMeasure{100, false, 4, r.groupStartsStream, 900, r.fillLength});
    EXPECT_EQ(s.outrunSectors(r.blocks, 25), r.sectors);
  }
}

// Each fill goes on where the last ended, round the region, in runs of at
// most a block, so that a second fill does not re-read cached sectors.
TEST(CcmScheduler, FillsGoOnRoundTheFillRegion) {
  CcmScheduler s(CacheMeasure{100, false, 4, true, 900, 60});
  struct Run {
    uint32_t asked;
    int32_t first;
    uint16_t sectors;
  };
  for (const Run& r : {Run{40, 900, 27}, Run{13, 927, 13}, Run{30, 940, 20}, Run{5, 900, 5}}) {
    const CcmScheduler::FillRun run = s.nextFillRun(r.asked, 0);
    EXPECT_EQ(run.first, r.first);
    EXPECT_EQ(run.sectors, r.sectors);
  }
  CcmScheduler none(CacheMeasure{100, false, 4, true, 900, 0});
  EXPECT_EQ(none.nextFillRun(10, 0).sectors, 0);
}

// A region among the range's sectors: the fills pass over the sectors within
// the clearance of the stream's position, which moves between them, and
// end a run where the kept sectors begin.
TEST(CcmScheduler, FillsKeepClearOfTheStream) {
  CcmScheduler s(CacheMeasure{.measuredSectors = 100,
                              .groupBlocks = 4,
                              .groupStartsStream = true,
                              .fillStart = 1000,
                              .fillLength = 200,
                              .fillClearBehind = 50,
                              .fillClearAhead = 50});
  struct Run {
    const char* what;
    uint32_t asked;
    int32_t streamAt;
    int32_t first;
    uint16_t sectors;
  };
  const Run runs[] = {
      {"before the kept sectors", 40, 1100, 1000, 27},
      {"up to where they begin", 40, 1100, 1027, 23},
      {"on past them", 10, 1100, 1150, 10},
      {"the stream moved on: round to the region's start", 27, 1180, 1000, 27},
      {"the stream far before the region: nothing kept", 27, 500, 1027, 27},
      {"the stream far after it", 27, 1400, 1054, 27},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    const CcmScheduler::FillRun run = s.nextFillRun(r.asked, r.streamAt);
    EXPECT_EQ(run.first, r.first);
    EXPECT_EQ(run.sectors, r.sectors);
  }
  CcmScheduler covered(CacheMeasure{.measuredSectors = 100,
                                    .fillStart = 1000,
                                    .fillLength = 200,
                                    .fillClearBehind = 150,
                                    .fillClearAhead = 150});
  EXPECT_EQ(covered.nextFillRun(27, 1100).sectors, 0);
}

}  // namespace
}  // namespace pelkor::testing
