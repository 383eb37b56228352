// READ LONG requests and the read-error policy of a block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cd/sizes.h"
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
  const FarAddress transfer = rig.stream.queue().slotBuffer[0];
  const uint8_t* req = rig.tp.memory.resolve(rig.stream.requestBlock(), 27);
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
    EXPECT_EQ(rig.device.lastStatus(), getLe16(req + 3));
  }
}

TEST(ReadLong, AFailedReadReturnsFalseWithTheErrorBitAndASuccessClearsIt) {
  StreamRig rig(kDisc);
  ASSERT_TRUE(rig.stream.init(1, 2));
  const FarAddress transfer = rig.stream.queue().slotBuffer[0];
  EXPECT_FALSE(rig.stream.readLong(transfer, 300, 1, false));  // the lead-out
  EXPECT_NE(rig.device.lastStatus() & 0x8000, 0);
  EXPECT_TRUE(rig.stream.readLong(transfer, 299, 1, false));
  EXPECT_EQ(rig.device.lastStatus() & 0x8000, 0);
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
  // Reads and queues the range's first block, so that readBlock acts on
  // errors as for any later block; slot 1's buffer gets its pattern again.
  void pastTheFirstBlock() {
    rig->stream.readAhead();
    ASSERT_FALSE(rig->stream.firstRead());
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

// Sector 112 is bad: only it becomes silence; every other sector of the
// block holds the disc's bytes, whichever policy makes the block act.
TEST_F(ReadBlock, ActedUponOnlyTheUnreadableSectorsBecomeSilence) {
  struct Row {
    int32_t bad;
    bool firstBlock;
  };
  for (const Row& r : {Row{110, true}, Row{112, true}, Row{123, false}, Row{136, false}}) {
    SCOPED_TRACE(::testing::Message() << "bad " << r.bad << (r.firstBlock ? " first block" : ""));
    DriveModelOptions model;
    model.badSectors = {{r.bad, r.bad}};
    open(model, r.firstBlock ? 0 : 1);
    if (!r.firstBlock) pastTheFirstBlock();
    rig->stream.readBlock(1, 110, 27);
    for (int i = 0; i < 27; ++i) {
      if (110 + i == r.bad) {
        EXPECT_TRUE(isZero(buffer + i * 2352, 2352)) << i;
      } else {
        EXPECT_TRUE(sectorIs(i, 110 + i)) << i;
      }
    }
    EXPECT_EQ(rig->stream.silencedSectors(), std::vector<int32_t>{r.bad});
    EXPECT_LE(rig->reads().size(), 14u);  // halving, not one request per sector
  }
}

// The good runs between bad sectors are each read in one request at the end,
// so that a drive's position error cannot change inside a run.
TEST_F(ReadBlock, EachRunBetweenBadSectorsIsReadInOneRequest) {
  DriveModelOptions model;
  model.badSectors = {{115, 116}, {130, 130}};
  open(model, 1);
  rig->stream.readBlock(1, 110, 27);
  const std::vector<Read> reads = rig->reads();
  EXPECT_EQ(std::vector<Read>(reads.end() - 3, reads.end()),
            (std::vector<Read>{{110, 5}, {117, 13}, {131, 6}}));
  EXPECT_EQ(rig->stream.silencedSectors(), (std::vector<int32_t>{115, 116, 130}));
  for (int i = 0; i < 27; ++i) {
    if (i == 5 || i == 6 || i == 20) continue;
    EXPECT_TRUE(sectorIs(i, 110 + i)) << i;
  }
}

// Given up on, the block is silence: never what the buffer held before.
TEST_F(ReadBlock, NotActedUponTheFirstFailureIsTheOnlyRequestAndTheBlockIsSilence) {
  DriveModelOptions model;
  model.badSectors = {{112, 112}};
  open(model, 0);
  pastTheFirstBlock();
  rig->stream.readBlock(1, 110, 27);
  EXPECT_EQ(rig->reads(), (std::vector<Read>{{110, 27}}));
  EXPECT_TRUE(isZero(buffer, kBlockBytes));
  EXPECT_EQ(rig->stream.silencedSectorCount(), 27u);
}

TEST_F(ReadBlock, EveryRequestFailingGivesASilentBlock) {
  DriveModelOptions model;
  model.badSectors = {{100, 299}};
  open(model, 1);
  rig->stream.readBlock(1, 250, 27);
  EXPECT_TRUE(isZero(buffer, kBlockBytes));
  EXPECT_EQ(rig->stream.silencedSectorCount(), 27u);
}

// Sectors past the lead-out are not asked for: they are silence.
TEST_F(ReadBlock, SectorsOffTheDiscAreSilenceWithoutARequest) {
  open({}, 1);
  rig->stream.readBlock(1, 290, 27);
  EXPECT_EQ(rig->reads(), (std::vector<Read>{{290, 10}}));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sectorIs(i, 290 + i)) << i;
  EXPECT_TRUE(isZero(buffer + 10 * 2352, 17 * 2352));
  EXPECT_EQ(rig->stream.silencedSectorCount(), 0u);
}

// The last sector alone failing: the block ends with one zero sector.
TEST_F(ReadBlock, AFailingLastSectorEndsTheBlockWithSilence) {
  DriveModelOptions model;
  model.badSectors = {{140, 140}};
  open(model, 1);
  rig->stream.readBlock(1, 130, 11);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sectorIs(i, 130 + i)) << i;
  EXPECT_TRUE(isZero(buffer + 10 * 2352, 2352));
  EXPECT_EQ(buffer[11 * 2352], 0x5A);  // nothing past the block's sectors
}

// In the copy loop: bad sectors in the first, a middle and the last block,
// under both policies and with and without CCM.
TEST(ReadErrorsInTheStream, OnlyUnreadableSectorsBecomeSilence) {
  for (uint16_t ccm : {0, 1}) {
    for (int32_t bad : {105, 150, 298}) {
      SCOPED_TRACE(::testing::Message() << "CCM " << ccm << " bad " << bad);
      DriveModelOptions model;
      model.badSectors = {{bad, bad}};
      StreamRig rig(kDisc, &model);
      rig.settings.ACTONCDREADERROR = 1;
      rig.settings.CCM = ccm;
      ASSERT_TRUE(rig.stream.init(2, 2));
      const std::vector<uint8_t> out = rig.recordAll();
      std::vector<uint8_t> want = rig.sourceBytes(100 * 2352, 200 * 2352);
      std::fill(want.begin() + (bad - 100) * 2352, want.begin() + (bad - 99) * 2352, 0);
      EXPECT_EQ(out, want);
      EXPECT_EQ(rig.stream.silencedSectors(), std::vector<int32_t>{bad});
      EXPECT_EQ(rig.stream.inexactBlockCount(), 0u);
    }
  }
}

// Errors not acted upon: a later block with a bad sector is silence as a
// whole, never the audio its buffer held before.
TEST(ReadErrorsInTheStream, AGivenUpBlockIsSilenceNotStaleAudio) {
  DriveModelOptions model;
  model.badSectors = {{160, 160}};
  StreamRig rig(kDisc, &model);
  rig.settings.ACTONCDREADERROR = 0;
  rig.settings.CCM = 0;
  rig.settings.RECORDBUFFER = 187;  // four buffers: they come round again
  ASSERT_TRUE(rig.stream.init(2, 2));
  const std::vector<uint8_t> out = rig.recordAll();
  const std::vector<uint8_t> disc = rig.sourceBytes(100 * 2352, 200 * 2352);
  ASSERT_EQ(out.size(), disc.size());
  // Block 2 (150 to 176) is given up; its new sectors 152 to 176 are silence.
  for (std::size_t i = 0; i < out.size(); i += 2352) {
    const int32_t lba = 100 + static_cast<int32_t>(i / 2352);
    const bool silent = isZero(out.data() + i, 2352);
    if (lba >= 152 && lba <= 176) {
      EXPECT_TRUE(silent) << lba;
    } else if (lba < 150) {
      EXPECT_EQ(std::memcmp(out.data() + i, disc.data() + i, 2352), 0) << lba;
    }
  }
  EXPECT_EQ(rig.stream.silencedSectorCount(), 25u);
  EXPECT_GE(rig.stream.inexactBlockCount(), 1u);
}

// A drive whose failed reads leave the transfer area written over, as a real
// drive's transfer may stop halfway: bad sectors always fail, and one request
// named up front fails the first time it is asked.
class ScribblingSource : public DiscSource {
 public:
  ScribblingSource(std::unique_ptr<DiscSource> inner, std::pair<int32_t, int32_t> bad,
                   Read failOnce)
      : inner_(std::move(inner)), bad_(bad), failOnce_(failOnce) {}
  std::string name() const override { return inner_->name(); }
  bool discPresent() override { return inner_->discPresent(); }
  std::optional<DiscLayout> layout() override { return inner_->layout(); }
  Result<void> readAudio(int32_t lba, uint32_t count, uint8_t* out) override {
    const bool coversBad = lba <= bad_.second && lba + int64_t{count} > bad_.first;
    const bool once = !failedOnce_ && Read{lba, static_cast<uint16_t>(count)} == failOnce_;
    if (coversBad || once) {
      failedOnce_ = failedOnce_ || once;
      std::memset(out, 0xEE, std::size_t{count} * kSectorBytes);
      return Failure{"scribbled"};
    }
    return inner_->readAudio(lba, count, out);
  }

 private:
  std::unique_ptr<DiscSource> inner_;
  std::pair<int32_t, int32_t> bad_;
  Read failOnce_;
  bool failedOnce_ = false;
};

// Whatever a failed read left in the block, every sector ends as the disc's
// bytes or as silence: bad sectors 115-116 in block 110-136; acted upon, the
// run after them is read again in one request, which fails once in one row.
TEST(ReadBlockAfterScribbledFailures, EverySectorIsTheDiscsOrSilence) {
  struct Row {
    const char* what;
    uint16_t actOnErrors;
    Read failOnce;
  };
  for (const Row& r : {Row{"acted upon", 1, {0, 0}}, Row{"given up", 0, {0, 0}},
                       Row{"re-read of a run fails once", 1, {117, 20}}}) {
    SCOPED_TRACE(r.what);
    StreamRig rig(kDisc, nullptr, [&](std::unique_ptr<DiscSource> inner) {
      return std::make_unique<ScribblingSource>(std::move(inner), std::pair{115, 116},
                                                r.failOnce);
    });
    rig.settings.ACTONCDREADERROR = r.actOnErrors;
    ASSERT_TRUE(rig.stream.init(1, 2)) << rig.tp.host.console.text;
    rig.stream.readAhead();  // past the first block: the policy decides
    ASSERT_FALSE(rig.stream.firstRead());
    uint8_t* buffer = rig.slotBytes(1);
    rig.stream.readBlock(1, 110, 27);
    for (int i = 0; i < 27; ++i) {
      const bool silenced = r.actOnErrors == 0 || 110 + i == 115 || 110 + i == 116;
      if (silenced) {
        EXPECT_TRUE(isZero(buffer + i * 2352, 2352)) << i;
      } else {
        EXPECT_EQ(std::memcmp(buffer + i * 2352, rig.disc->sector(110 + i), 2352), 0) << i;
      }
    }
    EXPECT_EQ(rig.stream.silencedSectorCount(), r.actOnErrors == 0 ? 27u : 2u);
  }
}

}  // namespace
}  // namespace pelkor::testing
