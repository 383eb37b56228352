// READ LONG requests, and the read-error policy of a block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cd/sizes.h"
#include "stream/block_reader.h"
#include "stream/fake_reader.h"
#include "stream/stream_rig.h"

namespace pelkor::testing {
namespace {

const std::vector<SyntheticTrack> kDisc = {{100}, {200}};  // lead-out at 300

bool isZero(const uint8_t* p, std::size_t bytes) {
  return std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; });
}

// A reader over the rig's selected drive, reading into a block of the DOS heap.
struct ReaderRig {
  explicit ReaderRig(const DriveModelOptions* model = nullptr) : rig(kDisc, model) {}
  StreamRig rig;
  ReadLongReader reader{rig.dos, rig.device, 0};
  DosBlockPool pool{rig.tp.memory, rig.tp.heap, 1};
  std::span<uint8_t> block = pool.blocks()[0];
  FarAddress blockAddress = rig.tp.memory.addressOf(block.data(), kBlockBytes).value();
};

TEST(ReadLong, BuildsTheRequestFieldByField) {
  ReaderRig r;
  const uint8_t* req = r.rig.tp.memory.resolve(r.reader.requestBlock(), 27);
  ASSERT_NE(req, nullptr);

  struct Row {
    bool prefetch;
    uint8_t command;
    FarAddress transfer;
  };
  for (const Row& row : {Row{false, 128, r.blockAddress}, Row{true, 130, FarAddress{}}}) {
    SCOPED_TRACE(row.prefetch ? "prefetch" : "read");
    const int32_t start = 0x012345 % 290;
    EXPECT_TRUE(row.prefetch ? r.reader.prefetch(start, 3)
                             : r.reader.read(start, 3, r.block.first(3 * kSectorBytes)).ok);
    EXPECT_EQ(req[0], 27);
    EXPECT_EQ(req[1], 0);
    EXPECT_EQ(req[2], row.command);
    EXPECT_EQ(getLe16(req + 3) & 0x8000, 0);
    EXPECT_TRUE(isZero(req + 5, 8));
    EXPECT_EQ(req[13], 0);
    EXPECT_EQ(getFarAddress(req + 14), row.transfer);
    EXPECT_EQ(getLe16(req + 18), 3);
    EXPECT_EQ(getLe32(req + 20), 0x012345u % 290);
    EXPECT_EQ(req[24], 1);
    EXPECT_EQ(req[25], 0);
    EXPECT_EQ(req[26], 0);
    EXPECT_EQ(r.rig.device.lastStatus(), getLe16(req + 3));
  }
  EXPECT_EQ(r.reader.sectorsRequested(), 6u);
}

TEST(ReadLong, AFailedReadReturnsFalseWithTheErrorBitAndASuccessClearsIt) {
  ReaderRig r;
  EXPECT_FALSE(r.reader.read(300, 1, r.block.first(kSectorBytes)).ok);  // the lead-out
  EXPECT_NE(r.rig.device.lastStatus() & 0x8000, 0);
  EXPECT_TRUE(r.reader.read(299, 1, r.block.first(kSectorBytes)).ok);
  EXPECT_EQ(r.rig.device.lastStatus() & 0x8000, 0);
  EXPECT_EQ(std::memcmp(r.block.data(), r.rig.disc->sector(299), kSectorBytes), 0);
}

// READ LONG names its transfer area by a far address: a buffer outside far
// memory, or one of another size than the sectors asked for, sends nothing.
TEST(ReadLong, ABufferItCannotNameFailsWithoutARequest) {
  ReaderRig r;
  std::vector<uint8_t> host(kSectorBytes);
  EXPECT_FALSE(r.reader.read(10, 1, host).ok);
  EXPECT_FALSE(r.reader.read(10, 2, r.block.first(kSectorBytes)).ok);
  EXPECT_TRUE(r.rig.reads().empty());
  EXPECT_EQ(r.reader.sectorsRequested(), 0u);
}

// A block buffer of a known pattern, then a block read under each policy.
class ReadBlock : public ::testing::Test {
 protected:
  void open(DriveModelOptions model) {
    r = std::make_unique<ReaderRig>(&model);
    blocks = std::make_unique<BlockReader>(r->reader, 300);
    buffer = r->block.data();
    std::memset(buffer, 0x5A, kBlockBytes);
  }
  bool sectorIs(int index, int32_t lba) {
    return std::memcmp(buffer + index * 2352, r->rig.disc->sector(lba), 2352) == 0;
  }

  std::unique_ptr<ReaderRig> r;
  std::unique_ptr<BlockReader> blocks;
  uint8_t* buffer = nullptr;
};

// Only the unreadable sector becomes silence; every other sector of the
// block holds the disc's bytes.
TEST_F(ReadBlock, ActedUponOnlyTheUnreadableSectorsBecomeSilence) {
  for (int32_t bad : {110, 112, 123, 136}) {
    SCOPED_TRACE(::testing::Message() << "bad " << bad);
    DriveModelOptions model;
    model.badSectors = {{bad, bad}};
    open(model);
    blocks->read(r->block, 110, 27, true);
    for (int i = 0; i < 27; ++i) {
      if (110 + i == bad) {
        EXPECT_TRUE(isZero(buffer + i * 2352, 2352)) << i;
      } else {
        EXPECT_TRUE(sectorIs(i, 110 + i)) << i;
      }
    }
    EXPECT_EQ(blocks->silenced(), std::vector<int32_t>{bad});
    EXPECT_LE(r->rig.reads().size(), 14u);  // halving, not one request per sector
    EXPECT_EQ(blocks->blocksRead(), 1u);
  }
}

// The good runs between bad sectors are each read in one request at the end,
// so that a drive's position error cannot change inside a run.
TEST_F(ReadBlock, EachRunBetweenBadSectorsIsReadInOneRequest) {
  DriveModelOptions model;
  model.badSectors = {{115, 116}, {130, 130}};
  open(model);
  blocks->read(r->block, 110, 27, true);
  const std::vector<Read> reads = r->rig.reads();
  EXPECT_EQ(std::vector<Read>(reads.end() - 3, reads.end()),
            (std::vector<Read>{{110, 5}, {117, 13}, {131, 6}}));
  EXPECT_EQ(blocks->silenced(), (std::vector<int32_t>{115, 116, 130}));
  for (int i = 0; i < 27; ++i) {
    if (i == 5 || i == 6 || i == 20) continue;
    EXPECT_TRUE(sectorIs(i, 110 + i)) << i;
  }
}

// Given up on, the block is silence: never what the buffer held before.
// Only sectors from `countFrom` on are counted: the overlap was delivered
// with the block before.
TEST_F(ReadBlock, NotActedUponTheFirstFailureIsTheOnlyRequestAndTheBlockIsSilence) {
  DriveModelOptions model;
  model.badSectors = {{112, 112}};
  open(model);
  blocks->read(r->block, 110, 27, false, 112);
  EXPECT_EQ(r->rig.reads(), (std::vector<Read>{{110, 27}}));
  EXPECT_TRUE(isZero(buffer, kBlockBytes));
  EXPECT_EQ(blocks->silenced().size(), 25u);
  EXPECT_EQ(blocks->silenced().front(), 112);
}

TEST_F(ReadBlock, EveryRequestFailingGivesASilentBlock) {
  DriveModelOptions model;
  model.badSectors = {{100, 299}};
  open(model);
  blocks->read(r->block, 250, 27, true);
  EXPECT_TRUE(isZero(buffer, kBlockBytes));
  EXPECT_EQ(blocks->silenced().size(), 27u);
}

// Sectors past the lead-out or before the disc's start are not asked for:
// they are silence, and not counted as unreadable.
TEST_F(ReadBlock, SectorsOffTheDiscAreSilenceWithoutARequest) {
  struct Row {
    int32_t start;
    Read read;
    int firstOnDisc, onDisc;
  };
  for (const Row& row : {Row{290, {290, 10}, 0, 10}, Row{-5, {0, 22}, 5, 22}}) {
    SCOPED_TRACE(row.start);
    open({});
    blocks->read(r->block, row.start, 27, true);
    EXPECT_EQ(r->rig.reads(), (std::vector<Read>{row.read}));
    for (int i = 0; i < 27; ++i) {
      const bool onDisc = i >= row.firstOnDisc && i < row.firstOnDisc + row.onDisc;
      EXPECT_TRUE(onDisc ? sectorIs(i, row.start + i) : isZero(buffer + i * 2352, 2352)) << i;
    }
    EXPECT_TRUE(blocks->silenced().empty());
  }
}

// The last sector alone failing: the block ends with one zero sector, and
// nothing past the block's sectors is touched.
TEST_F(ReadBlock, AFailingLastSectorEndsTheBlockWithSilence) {
  DriveModelOptions model;
  model.badSectors = {{140, 140}};
  open(model);
  blocks->read(r->block, 130, 11, true);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sectorIs(i, 130 + i)) << i;
  EXPECT_TRUE(isZero(buffer + 10 * 2352, 2352));
  EXPECT_EQ(buffer[11 * 2352], 0x5A);
}

// A failed request is asked for again, as it was, up to the retries; what
// a retry read whole is rescued, what failed every time goes to the policy
// (here: given up whole, silence).
TEST(ReadBlockRetries, AFailedRequestIsAskedForAgainBeforeThePolicy) {
  struct Row {
    int fails;  // requests sector 12 fails before it reads
    uint16_t retries;
    std::size_t requests;
    uint32_t rescued, unrescued, givenUpWhole;
  };
  for (const Row& row : {Row{2, 5, 3, 1, 0, 0}, Row{6, 5, 6, 0, 1, 1}, Row{1, 0, 1, 0, 0, 1},
                         Row{0, 5, 1, 0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << row.fails << " failures, " << row.retries << " retries");
    FakeReader reader(musicImage(100));
    reader.failsLeft[12] = row.fails;
    BlockReader blocks(reader, 100, row.retries);
    std::vector<uint8_t> block(kBlockBytes, 0x5A);
    blocks.read(block, 10, 27, false, 12);
    EXPECT_EQ(reader.reads.size(), row.requests);
    EXPECT_EQ(blocks.retries().rescued, row.rescued);
    EXPECT_EQ(blocks.retries().unrescued, row.unrescued);
    EXPECT_EQ(blocks.retries().givenUpWhole, row.givenUpWhole);
    // Each outcome at the block's first new sector, not the request's first.
    std::vector<DamageEvent> events;
    if (row.rescued > 0) events.push_back({12, DamageKind::rescuedRead});
    if (row.unrescued > 0) events.push_back({12, DamageKind::unrescuedRead});
    EXPECT_EQ(blocks.events(), events);
    const bool read = row.givenUpWhole == 0;
    EXPECT_EQ(blocks.silenced().size(), read ? 0u : 25u);
    EXPECT_EQ(block == reader.bytes(10 * 2352, kBlockBytes), read);
  }
}

// In the copy loop: bad sectors in the first, a middle and the last block,
// under both policies and with and without CCM. The range's first block
// always finds its unreadable sectors.
TEST(ReadErrorsInTheStream, OnlyUnreadableSectorsBecomeSilence) {
  struct Row {
    int32_t bad;
    bool actOnErrors;
  };
  for (bool ccm : {false, true}) {
    for (const Row& r :
         {Row{105, true}, Row{150, true}, Row{298, true}, Row{101, false}, Row{112, false}}) {
      SCOPED_TRACE(::testing::Message()
                   << "CCM " << ccm << " bad " << r.bad << " acted upon " << r.actOnErrors);
      DriveModelOptions model;
      model.badSectors = {{r.bad, r.bad}};
      StreamRig rig(kDisc, &model);
      rig.plan.actOnReadErrors = r.actOnErrors;
      rig.plan.ccm = ccm;
      ASSERT_TRUE(rig.open(2, 2));
      const std::vector<uint8_t> out = rig.recordAll();
      std::vector<uint8_t> want = rig.sourceBytes(100 * 2352, 200 * 2352);
      std::fill(want.begin() + (r.bad - 100) * 2352, want.begin() + (r.bad - 99) * 2352, 0);
      EXPECT_EQ(out, want);
      const StreamDamage damage = rig.stream().damage();
      EXPECT_EQ(damage.silencedSectors, std::vector<int32_t>{r.bad});
      EXPECT_EQ(damage.inexactBlocks, 0u);
    }
  }
}

// Errors not acted upon: a later block with a bad sector is silence as a
// whole, never the audio its buffer held before.
TEST(ReadErrorsInTheStream, AGivenUpBlockIsSilenceNotStaleAudio) {
  DriveModelOptions model;
  model.badSectors = {{160, 160}};
  StreamRig rig(kDisc, &model);
  rig.plan.actOnReadErrors = false;
  rig.plan.ccm = false;
  rig.plan.poolLimitBytes = 187 * 1024;  // four buffers: they come round again
  ASSERT_TRUE(rig.open(2, 2));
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
  const StreamDamage damage = rig.stream().damage();
  EXPECT_EQ(damage.silencedSectors.size(), 25u);
  EXPECT_GE(damage.inexactBlocks, 1u);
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
    bool actOnErrors;
    Read failOnce;
  };
  for (const Row& r : {Row{"acted upon", true, {0, 0}}, Row{"given up", false, {0, 0}},
                       Row{"re-read of a run fails once", true, {117, 20}}}) {
    SCOPED_TRACE(r.what);
    StreamRig rig(kDisc, nullptr, [&](std::unique_ptr<DiscSource> inner) {
      return std::make_unique<ScribblingSource>(std::move(inner), std::pair{115, 116}, r.failOnce);
    });
    ReadLongReader reader(rig.dos, rig.device, 0);
    DosBlockPool pool(rig.tp.memory, rig.tp.heap, 1);
    BlockReader blocks(reader, 300);
    uint8_t* buffer = pool.blocks()[0].data();
    blocks.read(pool.blocks()[0], 110, 27, r.actOnErrors);
    for (int i = 0; i < 27; ++i) {
      const bool silenced = !r.actOnErrors || 110 + i == 115 || 110 + i == 116;
      if (silenced) {
        EXPECT_TRUE(isZero(buffer + i * 2352, 2352)) << i;
      } else {
        EXPECT_EQ(std::memcmp(buffer + i * 2352, rig.disc->sector(110 + i), 2352), 0) << i;
      }
    }
    EXPECT_EQ(blocks.silenced().size(), r.actOnErrors ? 2u : 27u);
  }
}

}  // namespace
}  // namespace pelkor::testing
