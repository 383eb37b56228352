// The read-ahead step: which sectors each call reads, which slots it queues,
// with and without the cache counter measures, against the emulated driver.

#include <gtest/gtest.h>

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
  void open(int32_t recordBuffer = 372, uint16_t ccm = 1) {
    rig.settings.RECORDBUFFER = recordBuffer;
    rig.settings.CCM = ccm;
    ASSERT_TRUE(rig.stream.init(2, 2)) << rig.tp.host.console.text;
    rig.tp.requests.clearLog();
  }
  int32_t take(int32_t count) {
    std::vector<uint8_t> dest(static_cast<std::size_t>(count));
    return rig.stream.take(dest.data(), count);
  }
  bool referenceIs(int32_t lba) {
    return std::memcmp(rig.stream.referenceSector().data(), rig.disc->sector(lba), 2352) == 0;
  }

  StreamRig rig{kDisc};
};

// Six buffers, overlap 2, CCM on, the consumer taking 32768 bytes a turn.
TEST_F(ReadAhead, CcmReadsTheBlockAfterNextFirstAndQueuesBothInStreamOrder) {
  open();
  CdStream& s = rig.stream;

  // Call 1: the first block, no overlap, no search.
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1000, 27}}));
  EXPECT_EQ(s.queue().queueCount, 1);
  EXPECT_EQ(s.queue().slotSectors[0], 27);
  EXPECT_EQ(s.queue().slotStart[0], 0);
  EXPECT_EQ(s.nextSector(), 1027);
  EXPECT_EQ(s.sectorsLeft(), 173);
  EXPECT_FALSE(s.firstRead());
  EXPECT_TRUE(referenceIs(1026));
  EXPECT_EQ(s.statusText(), "undef.      0");
  EXPECT_EQ(take(32768), 32768);

  // Call 2: only the block after next, into slot 2; nothing queued.
  rig.tp.requests.clearLog();
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1050, 27}}));
  EXPECT_EQ(rig.tp.requests.log().back().transfer, s.queue().slotBuffer[2]);
  EXPECT_EQ(s.pendingPreReads(), 1u);
  EXPECT_EQ(s.queue().queueCount, 1);
  EXPECT_EQ(s.nextSector(), 1027);
  EXPECT_EQ(s.sectorsLeft(), 173);
  const FarAddress preReadBuffer = s.queue().slotBuffer[2];
  EXPECT_EQ(take(32768), 30736);  // the rest of the first block
  EXPECT_EQ(s.queue().queueCount, 0);

  // Call 3: the next block into slot 0, then both queued in stream order.
  rig.tp.requests.clearLog();
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1025, 27}}));
  EXPECT_EQ(rig.tp.requests.log().back().transfer, s.queue().slotBuffer[0]);
  EXPECT_EQ(s.queue().queueCount, 2);
  EXPECT_EQ(s.pendingPreReads(), 0u);
  EXPECT_EQ(s.queue().slotStart[0], 4704);
  EXPECT_EQ(s.queue().slotSectors[0], 27);
  EXPECT_EQ(s.queue().slotBuffer[1], preReadBuffer);
  EXPECT_EQ(s.queue().slotStart[1], 4704);
  EXPECT_EQ(s.queue().slotSectors[1], 27);
  EXPECT_EQ(s.nextSector(), 1077);
  EXPECT_EQ(s.sectorsLeft(), 123);
  EXPECT_TRUE(referenceIs(1076));
  EXPECT_EQ(s.errorCount(), 0);
  EXPECT_EQ(s.statusText(), "     0      0");
}

TEST_F(ReadAhead, TheReadOrderOverAWholeRangeWithAndWithoutCcm) {
  struct Row {
    uint16_t ccm;
    std::vector<Read> reads;
  };
  const std::vector<Row> rows = {
      {0,
       {{1000, 27},
        {1025, 27},
        {1050, 27},
        {1075, 27},
        {1100, 27},
        {1125, 27},
        {1150, 27},
        {1175, 25}}},
      // Block 2 before block 1, block 4 before 3, ...; the final short block
      // has no block after it to pre-read.
      {1,
       {{1000, 27},
        {1050, 27},
        {1025, 27},
        {1100, 27},
        {1075, 27},
        {1150, 27},
        {1125, 27},
        {1175, 25}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "CCM " << r.ccm);
    StreamRig fresh(kDisc);
    fresh.settings.RECORDBUFFER = 372;
    fresh.settings.CCM = r.ccm;
    ASSERT_TRUE(fresh.stream.init(2, 2));
    fresh.tp.requests.clearLog();
    const std::vector<uint8_t> out = fresh.recordAll();
    EXPECT_EQ(fresh.reads(), r.reads);
    EXPECT_EQ(out, fresh.sourceBytes(1000 * 2352, 200 * 2352));
    EXPECT_TRUE(fresh.stream.exhausted());
  }
}

// 30 sectors left: the pre-read takes the last 5 new sectors and 2 overlap.
TEST(ReadAheadEnd, AShortPreReadAtTheEndOfTheRange) {
  StreamRig rig({{1000}, {57}, {10}});
  ASSERT_TRUE(rig.stream.init(2, 2));
  rig.tp.requests.clearLog();
  rig.stream.readAhead();
  EXPECT_EQ(rig.stream.sectorsLeft(), 30);
  rig.stream.readAhead();
  rig.stream.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1000, 27}, {1050, 7}, {1025, 27}}));
  EXPECT_EQ(rig.stream.queue().queueCount, 3);
  EXPECT_EQ(rig.stream.queue().slotSectors[2], 7);
  EXPECT_EQ(rig.stream.sectorsLeft(), 0);
  EXPECT_EQ(rig.stream.totalBytes(), 57 * 2352);
  std::vector<uint8_t> dest(3 * kBlockBytes);
  EXPECT_EQ(rig.stream.take(dest.data(), 3 * kBlockBytes), 57 * 2352);
  dest.resize(57 * 2352);
  EXPECT_EQ(dest, rig.sourceBytes(1000 * 2352, 57 * 2352));
  EXPECT_TRUE(rig.stream.exhausted());
}

// Ranges that end just before, on and just after a block boundary, for every
// kind of overlap: the last block (short, or pre-read, or both) delivers the
// range's final bytes and nothing more, and the stream then says it is done.
TEST(ReadAheadEnd, EveryRangeEndIsDeliveredExactly) {
  for (int32_t sectors : {1, 26, 27, 28, 52, 53, 54}) {
    for (uint16_t overlap : {0, 1, 2, 13}) {
      for (uint16_t ccm : {0, 1}) {
        SCOPED_TRACE(::testing::Message()
                     << sectors << " sectors, overlap " << overlap << ", CCM " << ccm);
        StreamRig rig({{100}, {sectors}, {100}});
        rig.settings.POSERRORPROTECTION = overlap;
        rig.settings.CCM = ccm;
        ASSERT_TRUE(rig.stream.init(2, 2));
        EXPECT_EQ(rig.stream.totalBytes(), sectors * 2352);
        EXPECT_EQ(rig.recordAll(), rig.sourceBytes(100 * 2352, sectors * 2352));
        EXPECT_TRUE(rig.stream.exhausted());
        EXPECT_EQ(rig.stream.errorCount(), 0);
      }
    }
  }
}

TEST_F(ReadAhead, WithoutOverlapTheBlocksFollowEachOther) {
  rig.settings.POSERRORPROTECTION = 0;
  open(372, 0);
  for (int i = 0; i < 3; ++i) rig.stream.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1000, 27}, {1027, 27}, {1054, 27}}));
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(rig.stream.queue().slotStart[slot], 0);
  EXPECT_EQ(rig.stream.statusText(), "undef.      0");
}

// Four buffers, nobody consuming: the pre-read has no spare slot above the
// queue, so it goes into the last free slot and the next call must wait.
TEST_F(ReadAhead, APreReadWithoutASpareSlotWaitsForTheConsumer) {
  open(187);  // four buffers
  CdStream& s = rig.stream;
  for (int i = 0; i < 4; ++i) s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1000, 27}, {1050, 27}, {1025, 27}, {1100, 27}}));
  EXPECT_EQ(s.queue().queueCount, 3);
  EXPECT_EQ(s.pendingPreReads(), 1u);

  rig.tp.requests.clearLog();
  s.readAhead();  // slot 3 is taken and slot 4 has no buffer
  EXPECT_EQ(rig.reads().size(), 0u);
  EXPECT_EQ(s.queue().queueCount, 3);

  EXPECT_EQ(take(kBlockBytes), kBlockBytes);  // frees slot 0's buffer into slot 2
  s.readAhead();
  EXPECT_EQ(rig.reads(), (std::vector<Read>{{1075, 27}}));
  EXPECT_EQ(s.queue().queueCount, 4);
  EXPECT_EQ(s.pendingPreReads(), 0u);
  EXPECT_EQ(s.nextSector(), 1127);

  std::vector<uint8_t> out(4 * kBlockBytes);
  const int32_t n = s.take(out.data(), 4 * kBlockBytes);
  out.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(out, rig.sourceBytes((1000 + 27) * 2352, (1127 - 1027) * 2352));
}

TEST_F(ReadAhead, AFullQueueOrAnEndedRangeReadsNothing) {
  open(187, 0);
  for (int i = 0; i < 4; ++i) rig.stream.readAhead();
  EXPECT_EQ(rig.stream.queue().queueCount, 4);
  rig.tp.requests.clearLog();
  rig.stream.readAhead();
  EXPECT_EQ(rig.reads().size(), 0u);
  EXPECT_EQ(rig.stream.queue().queueCount, 4);
  EXPECT_FALSE(rig.stream.exhausted());

  rig.recordAll();
  EXPECT_EQ(rig.stream.sectorsLeft(), 0);
  rig.tp.requests.clearLog();
  rig.stream.readAhead();
  EXPECT_EQ(rig.reads().size(), 0u);
  EXPECT_TRUE(rig.stream.exhausted());
}

}  // namespace
}  // namespace pelkor::testing
