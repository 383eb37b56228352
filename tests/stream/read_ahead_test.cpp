// The read-ahead step: which sectors each call reads, which slots it queues,
// with and without the cache counter measures, against the emulated driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cd/sizes.h"
#include "stream/stream_rig.h"

namespace pelkor::testing {
namespace {

// Track 2 is the range: 200 sectors from HSG address 1000.
const std::vector<SyntheticTrack> kDisc = {{1000}, {200}, {100}};

class ReadAhead : public ::testing::Test {
 protected:
  // Six buffers: 5 x 63504 < 372 KB <= 6 x 63504.
  void open(int32_t poolKb = 372, bool ccm = true) {
    rig.plan.poolLimitBytes = poolKb * 1024;
    rig.plan.ccm = ccm;
    ASSERT_TRUE(rig.open(2, 2)) << rig.tp.host.console.text;
    rig.tp.requests.clearLog();
  }
  int32_t take(int32_t count) {
    std::vector<uint8_t> dest(static_cast<std::size_t>(count));
    return rig.stream().take(dest.data(), count);
  }
  FarAddress lastTransfer() const { return rig.tp.requests.log().back().transfer; }

  StreamRig rig{kDisc};
};

// Six buffers, overlap 2, CCM on, the consumer taking 32768 bytes a turn.
TEST_F(ReadAhead, CcmReadsTheBlockAfterNextFirstAndQueuesBothInStreamOrder) {
  open();
  CdStream& s = rig.stream();

  // Call 1: the first block, no overlap, no search.
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1000, 27}}));
  EXPECT_EQ(s.queue().count(), 1u);
  EXPECT_EQ(s.queue().slot(0).sectors, 27);
  EXPECT_EQ(s.queue().slot(0).start, 0);
  EXPECT_EQ(s.position().nextSector, 1027);
  EXPECT_EQ(s.position().sectorsLeft, 173);
  EXPECT_EQ(s.statusText(), "undef.      0");
  EXPECT_EQ(take(32768), 32768);

  // Call 2: only the block after next, into slot 2; nothing queued.
  rig.tp.requests.clearLog();
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1050, 27}}));
  EXPECT_EQ(lastTransfer(), rig.slotAddress(2));
  EXPECT_EQ(s.position().heldBlocks, 1u);
  EXPECT_EQ(s.queue().count(), 1u);
  EXPECT_EQ(s.position().nextSector, 1027);
  EXPECT_EQ(s.position().sectorsLeft, 173);
  const FarAddress preReadBuffer = rig.slotAddress(2);
  EXPECT_EQ(take(32768), 30736);  // the rest of the first block
  EXPECT_EQ(s.queue().count(), 0u);

  // Call 3: the next block into slot 0, then both queued in stream order;
  // the block after next matched against the one before it, at shift 0.
  rig.tp.requests.clearLog();
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1025, 27}}));
  EXPECT_EQ(lastTransfer(), rig.slotAddress(0));
  EXPECT_EQ(s.queue().count(), 2u);
  EXPECT_EQ(s.position().heldBlocks, 0u);
  EXPECT_EQ(s.queue().slot(0).start, 4704);
  EXPECT_EQ(s.queue().slot(0).sectors, 27);
  EXPECT_EQ(rig.slotAddress(1), preReadBuffer);
  EXPECT_EQ(s.queue().slot(1).start, 4704);
  EXPECT_EQ(s.queue().slot(1).sectors, 27);
  EXPECT_EQ(s.position().nextSector, 1077);
  EXPECT_EQ(s.position().sectorsLeft, 123);
  EXPECT_EQ(s.damage().inexactBlocks, 0u);
  EXPECT_EQ(s.statusText(), "     0      0");
}

TEST_F(ReadAhead, TheReadOrderOverAWholeRangeWithAndWithoutCcm) {
  const std::vector<Read> inOrder = {{1000, 27}, {1025, 27}, {1050, 27}, {1075, 27},
                                     {1100, 27}, {1125, 27}, {1150, 27}, {1175, 25}};
  // Block 2 before block 1, block 4 before 3, ...; the final short block
  // has no block after it to pre-read.
  const std::vector<Read> ccmOrder = {{1000, 27}, {1050, 27}, {1025, 27}, {1100, 27},
                                      {1075, 27}, {1150, 27}, {1125, 27}, {1175, 25}};
  // A drive that misses its target: 25 copies of the first block's end, each
  // from a sector earlier, anchor the start, and the last of them is the
  // first block; then copies of three of its sectors, each after a turn of
  // the cache, until their landings prove its place; every block starts a
  // sector early for the shifts its alignment absorbs.
  std::vector<Read> ccmOrderOffTarget;
  for (int32_t k = 0; k < 25; ++k) {
    ccmOrderOffTarget.push_back({1023 - k, static_cast<uint16_t>(3 + k)});
  }
  for (std::size_t i = 1; i < ccmOrder.size(); ++i) {
    ccmOrderOffTarget.push_back({ccmOrder[i].start - 1, 27});
  }
  struct Row {
    bool ccm;
    bool onlyWhenInexact;
    int32_t jitterFrames;
    const std::vector<Read>& reads;
  };
  const std::vector<Row> rows = {
      {false, false, 0, inOrder},
      {true, false, 0, ccmOrder},
      // The probe finds the drive exact: nothing to hide, so in order.
      {true, true, 0, inOrder},
      {true, true, 3, ccmOrderOffTarget},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "CCM " << r.ccm << ", only when inexact "
                                      << r.onlyWhenInexact << ", jitter " << r.jitterFrames);
    DriveModelOptions model;
    model.jitterFrames = r.jitterFrames;
    StreamRig fresh(kDisc, &model);
    fresh.plan.poolLimitBytes = 372 * 1024;
    fresh.plan.ccm = r.ccm;
    fresh.plan.ccmOnlyWhenInexact = r.onlyWhenInexact;
    ASSERT_TRUE(fresh.open(2, 2));
    fresh.tp.requests.clearLog();
    const std::vector<uint8_t> out = fresh.recordAll();
    std::vector<Read> reads = fresh.reads();
    if (r.jitterFrames != 0) {
      // The copies that prove the first block's place: three sectors of it
      // each, or the turns of the cache away from the range.
      const auto proof = reads.begin() + 25;
      const auto end = std::find_if(proof, reads.end(), [](const Read& read) {
        return read.sectors == 27 && read.start >= 1000 && read.start < 1200;
      });
      EXPECT_GT(end - proof, 0);
      for (auto read = proof; read != end; ++read) {
        const bool copy = read->sectors == 3 && read->start >= 999 && read->start + 3 <= 1026;
        const bool turn = read->start >= 1200 || read->start + read->sectors <= 999;
        EXPECT_TRUE(copy || turn) << read->start << "+" << read->sectors;
      }
      reads.erase(proof, end);
    }
    EXPECT_EQ(reads, r.reads);
    if (r.jitterFrames == 0) {
      EXPECT_EQ(out, fresh.sourceBytes(1000 * 2352, 200 * 2352));
    }
    EXPECT_TRUE(fresh.stream().exhausted());
    EXPECT_EQ(fresh.stream().damage().blocksRead, 8u);
  }
}

// 30 sectors left: the pre-read takes the last 5 new sectors and 2 overlap.
TEST(ReadAheadEnd, AShortPreReadAtTheEndOfTheRange) {
  StreamRig rig({{1000}, {57}, {10}});
  ASSERT_TRUE(rig.open(2, 2));
  rig.tp.requests.clearLog();
  CdStream& s = rig.stream();
  s.readAhead();
  EXPECT_EQ(s.position().sectorsLeft, 30);
  s.readAhead();
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1000, 27}, {1050, 7}, {1025, 27}}));
  EXPECT_EQ(s.queue().count(), 3u);
  EXPECT_EQ(s.queue().slot(2).sectors, 7);
  EXPECT_EQ(s.position().sectorsLeft, 0);
  EXPECT_EQ(s.totalBytes(), 57 * 2352);
  std::vector<uint8_t> dest(3 * kBlockBytes);
  EXPECT_EQ(s.take(dest.data(), 3 * kBlockBytes), 57 * 2352);
  dest.resize(57 * 2352);
  EXPECT_EQ(dest, rig.sourceBytes(1000 * 2352, 57 * 2352));
  EXPECT_TRUE(s.exhausted());
}

// Ranges that end just before, on and just after a block boundary, for every
// kind of overlap: the last block (short, or pre-read, or both) delivers the
// range's final bytes and nothing more, and the stream then says it is done.
TEST(ReadAheadEnd, EveryRangeEndIsDeliveredExactly) {
  for (int32_t sectors : {1, 26, 27, 28, 52, 53, 54}) {
    for (uint16_t overlap : {0, 1, 2, 13}) {
      for (bool ccm : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << sectors << " sectors, overlap " << overlap << ", CCM " << ccm);
        StreamRig rig({{100}, {sectors}, {100}});
        rig.plan.overlapSectors = overlap;
        rig.plan.ccm = ccm;
        ASSERT_TRUE(rig.open(2, 2));
        EXPECT_EQ(rig.stream().totalBytes(), sectors * 2352);
        EXPECT_EQ(rig.recordAll(), rig.sourceBytes(100 * 2352, sectors * 2352));
        EXPECT_TRUE(rig.stream().exhausted());
        EXPECT_EQ(rig.stream().damage().inexactBlocks, 0u);
      }
    }
  }
}

TEST_F(ReadAhead, WithoutOverlapTheBlocksFollowEachOther) {
  rig.plan.overlapSectors = 0;
  open(372, false);
  for (int i = 0; i < 3; ++i) rig.stream().readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1000, 27}, {1027, 27}, {1054, 27}}));
  for (std::size_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(rig.stream().queue().slot(slot).start, 0);
  }
  EXPECT_EQ(rig.stream().statusText(), "undef.      0");
}

// Four buffers, nobody consuming: the pre-read has no spare slot above the
// queue, so it goes into the last free slot and the next call must wait.
TEST_F(ReadAhead, APreReadWithoutASpareSlotWaitsForTheConsumer) {
  open(187);  // four buffers
  CdStream& s = rig.stream();
  for (int i = 0; i < 4; ++i) s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1000, 27}, {1050, 27}, {1025, 27}, {1100, 27}}));
  EXPECT_EQ(s.queue().count(), 3u);
  EXPECT_EQ(s.position().heldBlocks, 1u);

  rig.tp.requests.clearLog();
  s.readAhead();  // slot 3 is taken and slot 4 has no buffer
  EXPECT_EQ(rig.reads().size(), 0u);
  EXPECT_EQ(s.queue().count(), 3u);

  EXPECT_EQ(take(kBlockBytes), kBlockBytes);  // frees slot 0's buffer into slot 2
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1075, 27}}));
  EXPECT_EQ(s.queue().count(), 4u);
  EXPECT_EQ(s.position().heldBlocks, 0u);
  EXPECT_EQ(s.position().nextSector, 1127);

  std::vector<uint8_t> out(4 * kBlockBytes);
  const int32_t n = s.take(out.data(), 4 * kBlockBytes);
  out.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(out, rig.sourceBytes((1000 + 27) * 2352, (1127 - 1027) * 2352));
}

TEST_F(ReadAhead, AFullQueueOrAnEndedRangeReadsNothing) {
  open(187, false);
  for (int i = 0; i < 4; ++i) rig.stream().readAhead();
  EXPECT_EQ(rig.stream().queue().count(), 4u);
  rig.tp.requests.clearLog();
  rig.stream().readAhead();
  EXPECT_EQ(rig.reads().size(), 0u);
  EXPECT_EQ(rig.stream().queue().count(), 4u);
  EXPECT_FALSE(rig.stream().exhausted());

  rig.recordAll();
  EXPECT_EQ(rig.stream().position().sectorsLeft, 0);
  rig.tp.requests.clearLog();
  rig.stream().readAhead();
  EXPECT_EQ(rig.reads().size(), 0u);
  EXPECT_TRUE(rig.stream().exhausted());
}

}  // namespace
}  // namespace pelkor::testing
