// READ LONG requests and the read-error policy of a block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "stream/stream_rig.h"

namespace pelkor::testing {
namespace {

const std::vector<SyntheticTrack> kDisc = {{100}, {200}};  // lead-out at 300

bool isZero(const uint8_t* p, std::size_t bytes) {
  return std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; });
}

TEST(ReadLong, BuildsTheRequestFieldByField) {
  StreamRig rig(kDisc);
  rig.settings.CDSUBUNIT = 0;
  ASSERT_TRUE(rig.stream.init(1, 2));
  const FarAddress transfer = rig.stream.queue.slotBuffer[0];
  const uint8_t* req = rig.tp.memory.resolve(rig.stream.requestBlock, 27);
  ASSERT_NE(req, nullptr);

  struct Row {
    bool prefetch;
    uint8_t command;
    FarAddress transfer;
  };
  for (const Row& r : {Row{false, 128, transfer}, Row{true, 130, FarAddress{}}}) {
    SCOPED_TRACE(r.prefetch ? "prefetch" : "read");
    EXPECT_TRUE(rig.stream.readLong(transfer, 0x012345 % 290, 3, r.prefetch));
    EXPECT_EQ(req[0], 27);
    EXPECT_EQ(req[1], 0);
    EXPECT_EQ(req[2], r.command);
    EXPECT_EQ(getLe16(req + 3) & 0x8000, 0);
    EXPECT_TRUE(isZero(req + 5, 8));
    EXPECT_EQ(req[13], 0);
    EXPECT_EQ(getFarAddress(req + 14), r.transfer);
    EXPECT_EQ(getLe16(req + 18), 3);
    EXPECT_EQ(getLe32(req + 20), 0x012345u % 290);
    EXPECT_EQ(req[24], 1);
    EXPECT_EQ(req[25], 0);
    EXPECT_EQ(req[26], 0);
    EXPECT_EQ(rig.device.lastStatus, getLe16(req + 3));
  }
}

TEST(ReadLong, AFailedReadReturnsFalseWithTheErrorBitAndASuccessClearsIt) {
  StreamRig rig(kDisc);
  ASSERT_TRUE(rig.stream.init(1, 2));
  const FarAddress transfer = rig.stream.queue.slotBuffer[0];
  EXPECT_FALSE(rig.stream.readLong(transfer, 300, 1, false));  // the lead-out
  EXPECT_NE(rig.device.lastStatus & 0x8000, 0);
  EXPECT_TRUE(rig.stream.readLong(transfer, 299, 1, false));
  EXPECT_EQ(rig.device.lastStatus & 0x8000, 0);
}

// A block buffer of a known pattern, then readBlock under each policy.
class ReadBlock : public ::testing::Test {
 protected:
  void open(DriveModelOptions model, uint16_t actOnErrors) {
    rig = std::make_unique<StreamRig>(kDisc, &model);
    rig->settings.ACTONCDREADERROR = actOnErrors;
    ASSERT_TRUE(rig->stream.init(1, 2)) << rig->tp.host.console.text;
    buffer = rig->slotBytes(1);
    std::memset(buffer, 0x5A, kBlockBytes);
    rig->tp.requests.clearLog();
  }
  bool sectorIs(int index, int32_t lba) {
    return std::memcmp(buffer + index * 2352, rig->disc->sector(lba), 2352) == 0;
  }

  std::unique_ptr<StreamRig> rig;
  uint8_t* buffer = nullptr;
};

// Sector 12 is bad: every request that still covers it fails and costs its
// first sector.
TEST_F(ReadBlock, ActedUponEachFailureZeroesOneSectorAndAsksForTheRest) {
  DriveModelOptions model;
  model.badSectors = {{112, 112}};
  for (bool firstBlock : {true, false}) {
    SCOPED_TRACE(firstBlock ? "first block, ACTONCDREADERROR 0" : "ACTONCDREADERROR 1");
    open(model, firstBlock ? 0 : 1);
    rig->stream.firstRead = firstBlock;
    rig->stream.readBlock(1, 110, 27);
    EXPECT_EQ(rig->reads(), (std::vector<Read>{{110, 27}, {111, 26}, {112, 25}, {113, 24}}));
    EXPECT_TRUE(isZero(buffer, 3 * 2352));
    for (int i = 3; i < 27; ++i) EXPECT_TRUE(sectorIs(i, 110 + i)) << i;
  }
}

TEST_F(ReadBlock, NotActedUponTheFirstFailureIsTheOnlyRequest) {
  DriveModelOptions model;
  model.badSectors = {{112, 112}};
  open(model, 0);
  rig->stream.firstRead = false;
  rig->stream.readBlock(1, 110, 27);
  EXPECT_EQ(rig->reads(), (std::vector<Read>{{110, 27}}));
  // The driver wrote nothing: the buffer holds what it held.
  EXPECT_TRUE(std::all_of(buffer, buffer + kBlockBytes, [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(ReadBlock, EveryRequestFailingGivesASilentBlock) {
  open({}, 1);
  rig->stream.readBlock(1, 290, 27);  // runs past the lead-out at 300
  std::vector<Read> want;
  for (uint16_t i = 0; i < 27; ++i) want.push_back({290 + i, static_cast<uint16_t>(27 - i)});
  EXPECT_EQ(rig->reads(), want);
  EXPECT_TRUE(isZero(buffer, kBlockBytes));
}

// The last sector alone failing: the block ends with one zero sector.
TEST_F(ReadBlock, AFailingLastSectorEndsTheBlockWithSilence) {
  DriveModelOptions model;
  model.badSectors = {{140, 140}};
  open(model, 1);
  rig->stream.readBlock(1, 130, 11);
  EXPECT_EQ(rig->reads().size(), 11u);
  EXPECT_TRUE(isZero(buffer, 11 * 2352));
  EXPECT_EQ(buffer[11 * 2352], 0x5A);  // nothing past the block's sectors
}

// In the copy loop: the bad sector's block is delivered with silence where
// the policy puts it, and the stream goes on.
TEST(ReadErrorsInTheStream, TheStreamGoesOnWithSilenceForTheLostSectors) {
  DriveModelOptions model;
  model.badSectors = {{150, 150}};
  StreamRig rig(kDisc, &model);
  rig.settings.ACTONCDREADERROR = 1;
  rig.settings.CCM = 0;
  ASSERT_TRUE(rig.stream.init(2, 2));
  const std::vector<uint8_t> out = rig.recordAll();
  ASSERT_EQ(out.size(), 200u * 2352);
  // Block 1 is asked for from 125: every request up to the one from 151
  // covers sector 150, so 125 to 150 become silence. Its overlap is silent and
  // matches nothing, so it is delivered from the nominal position, from 127;
  // block 2 loses only 150 and finds block 1's last sector, 151, exactly.
  std::vector<uint8_t> want = rig.sourceBytes(100 * 2352, 200 * 2352);
  std::fill(want.begin() + 27 * 2352, want.begin() + 51 * 2352, 0);
  EXPECT_EQ(out, want);
  EXPECT_EQ(rig.stream.errorCount, 1);
}

}  // namespace
}  // namespace pelkor::testing
