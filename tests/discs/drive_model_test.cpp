#include "discs/drive_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "cd/sizes.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor {
namespace {

constexpr int32_t kDiscSectors = 60;

// A model over a 60-sector music disc; `disc` stays readable for the tests.
struct ModelOver {
  explicit ModelOver(DriveModelOptions options) {
    auto source = makeSyntheticDisc({{kDiscSectors}}, 3);
    disc = source.get();
    model = std::make_unique<DriveModel>(std::move(source), std::move(options));
  }

  std::vector<uint8_t> read(int32_t lba, uint32_t count, bool expectOk = true) {
    std::vector<uint8_t> out(std::size_t{count} * kSectorBytes, 0xAA);
    EXPECT_EQ(model->readAudio(lba, count, out.data()).ok(), expectOk);
    return out;
  }

  // The disc's bytes from byte position `start`, zeros off the disc.
  std::vector<uint8_t> discBytes(int64_t start, std::size_t bytes) const {
    std::vector<uint8_t> want(bytes, 0);
    const std::vector<uint8_t>& image = disc->image();
    for (std::size_t i = 0; i < bytes; ++i) {
      int64_t at = start + int64_t(i);
      if (at >= 0 && at < int64_t(image.size())) want[i] = image[std::size_t(at)];
    }
    return want;
  }

  InMemoryDisc* disc = nullptr;
  std::unique_ptr<DriveModel> model;
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, std::size_t first, std::size_t bytes) {
  return {v.begin() + std::ptrdiff_t(first), v.begin() + std::ptrdiff_t(first + bytes)};
}

TEST(DriveModelJitter, EachSeekShiftsTheReadByItsPositionError) {
  DriveModelOptions options;
  options.jitterFrames = 600;  // more than a sector, so reads at both ends leave the disc
  options.seed = 11;
  ModelOver m(options);
  struct Read {
    int32_t lba;
    uint32_t count;
  };
  const Read reads[] = {{0, 3}, {20, 27}, {57, 3}, {30, 1}, {0, 60}, {59, 1}, {10, 5}, {40, 20}};
  std::set<int32_t> seen;
  for (std::size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> got = m.read(reads[i].lba, reads[i].count);
    ASSERT_EQ(m.model->seekErrors().size(), i + 1);
    int32_t d = m.model->seekErrors()[i];
    EXPECT_GE(d, -600);
    EXPECT_LE(d, 600);
    seen.insert(d);
    EXPECT_EQ(got, m.discBytes(int64_t{reads[i].lba} * kSectorBytes + 4 * d, got.size()));
  }
  EXPECT_GT(seen.size(), 4u) << "the errors vary";
  EXPECT_EQ(m.disc->readCalls(), std::size(reads)) << "one source read per request";
}

TEST(DriveModelJitter, ErrorsCoverTheWholeRangeAndZeroJitterIsExact) {
  DriveModelOptions narrow;
  narrow.jitterFrames = 2;
  ModelOver m(narrow);
  std::set<int32_t> seen;
  for (int i = 0; i < 200; ++i) m.read(10, 1);
  seen.insert(m.model->seekErrors().begin(), m.model->seekErrors().end());
  EXPECT_EQ(seen, (std::set<int32_t>{-2, -1, 0, 1, 2}));

  ModelOver exact{DriveModelOptions{}};
  EXPECT_EQ(exact.read(5, 10), exact.discBytes(5 * int64_t{kSectorBytes}, 10 * kSectorBytes));
  EXPECT_EQ(exact.read(50, 10), exact.discBytes(50 * int64_t{kSectorBytes}, 10 * kSectorBytes));
  EXPECT_EQ(exact.model->seekErrors(), (std::vector<int32_t>{0, 0}));
}

TEST(DriveModelJitter, TheSameSeedRepeatsTheRun) {
  auto run = [](uint64_t seed) {
    DriveModelOptions options;
    options.jitterFrames = 50;
    options.seed = seed;
    ModelOver m(options);
    std::vector<uint8_t> all;
    for (int32_t lba = 0; lba < 50; lba += 5) {
      std::vector<uint8_t> got = m.read(lba, 7);
      all.insert(all.end(), got.begin(), got.end());
    }
    return std::pair{m.model->seekErrors(), all};
  };
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7).first, run(8).first);
}

TEST(DriveModelCache, LeadingCachedSectorsComeAsDeliveredThenAFreshSeek) {
  DriveModelOptions options;
  options.jitterFrames = 100;
  options.cacheSectors = 8;
  options.seed = 5;
  ModelOver m(options);
  std::vector<uint8_t> first = m.read(10, 6);  // delivers 10..15
  ASSERT_EQ(m.model->seekErrors().size(), 1u);

  std::vector<uint8_t> second = m.read(13, 6);  // 13..15 cached, 16..18 read anew
  ASSERT_EQ(m.model->seekErrors().size(), 2u);
  EXPECT_EQ(slice(second, 0, 3 * kSectorBytes), slice(first, 3 * kSectorBytes, 3 * kSectorBytes));
  int32_t d = m.model->seekErrors()[1];
  EXPECT_EQ(slice(second, 3 * kSectorBytes, 3 * kSectorBytes),
            m.discBytes(16 * int64_t{kSectorBytes} + 4 * d, 3 * kSectorBytes));

  // Wholly cached: no seek at all, and no source read.
  std::size_t readsBefore = m.disc->readCalls();
  std::vector<uint8_t> again = m.read(11, 8);
  EXPECT_EQ(m.model->seekErrors().size(), 2u);
  EXPECT_EQ(m.disc->readCalls(), readsBefore);
  EXPECT_EQ(slice(again, 0, 5 * kSectorBytes), slice(first, kSectorBytes, 5 * kSectorBytes));
  EXPECT_EQ(slice(again, 5 * kSectorBytes, 3 * kSectorBytes),
            slice(second, 3 * kSectorBytes, 3 * kSectorBytes));
}

TEST(DriveModelCache, OnlyTheLastNDeliveredSectorsStayAndAGapMeansASeek) {
  DriveModelOptions options;
  options.jitterFrames = 100;
  options.cacheSectors = 4;
  options.seed = 9;
  ModelOver m(options);
  m.read(0, 6);  // 0..5 delivered: 2..5 stay
  m.read(1, 2);  // 1 is gone: a seek at the start, though 2 is cached
  EXPECT_EQ(m.model->seekErrors().size(), 2u);
  std::vector<uint8_t> got = m.read(20, 2);
  EXPECT_EQ(m.model->seekErrors().size(), 3u);
  // The cache now holds 1, 2 (the latest delivery), 20, 21.
  std::vector<uint8_t> back = m.read(20, 2);
  EXPECT_EQ(m.model->seekErrors().size(), 3u);
  EXPECT_EQ(back, got);
  m.read(3, 1);  // pushed out by 1, 2, 20, 21
  EXPECT_EQ(m.model->seekErrors().size(), 4u);
}

TEST(DriveModelCache, AnyCacheSizeTakesMemoryOnlyForWhatItHolds) {
  // The largest size the drive list accepts; far more than any disc holds.
  DriveModelOptions options;
  options.jitterFrames = 100;
  options.cacheSectors = 4294967295u;
  options.seed = 4;
  ModelOver m(options);
  std::vector<uint8_t> first = m.read(0, kDiscSectors);
  EXPECT_EQ(m.read(5, 10), slice(first, 5 * kSectorBytes, 10 * kSectorBytes));
  EXPECT_EQ(m.model->seekErrors().size(), 1u);
}

TEST(DriveModelFaults, AReadTouchingABadSectorFails) {
  DriveModelOptions options;
  options.badSectors = {{10, 12}, {40, 40}};
  ModelOver m(options);
  struct Row {
    int32_t lba;
    uint32_t count;
    bool ok;
  };
  for (const Row& row : {Row{0, 10, true}, Row{0, 11, false}, Row{12, 1, false}, Row{13, 27, true},
                         Row{39, 1, true}, Row{39, 2, false}, Row{41, 19, true}}) {
    SCOPED_TRACE(::testing::Message() << row.lba << "+" << row.count);
    m.read(row.lba, row.count, row.ok);
  }
}

// A flaky sector fails a read with its rate's probability, the seed telling
// which reads; the sectors beside it never fail, and the seeks' position
// errors are those of the same seed without flaky sectors.
TEST(DriveModelFaults, AFlakySectorFailsSomeReadsAsTheSeedSays) {
  struct Row {
    uint32_t percent;
    int minFailures, maxFailures;  // of 200 reads
  };
  for (const Row& row : {Row{0, 0, 0}, Row{50, 60, 140}, Row{100, 200, 200}}) {
    SCOPED_TRACE(::testing::Message() << "flakyrate " << row.percent);
    DriveModelOptions options;
    options.flakySectors = {{20, 20}};
    options.flakyPercent = row.percent;
    options.jitterFrames = 4;
    ModelOver m(options), again(options);
    DriveModelOptions steady;
    steady.jitterFrames = 4;
    ModelOver plain(steady);
    int failures = 0;
    for (int k = 0; k < 200; ++k) {
      std::vector<uint8_t> out(2 * kSectorBytes);
      const bool ok = m.model->readAudio(19, 2, out.data()).ok();
      EXPECT_EQ(again.model->readAudio(19, 2, out.data()).ok(), ok);
      if (ok) plain.read(19, 2);
      failures += ok ? 0 : 1;
      m.read(21, 5);
      plain.read(21, 5);
    }
    EXPECT_GE(failures, row.minFailures);
    EXPECT_LE(failures, row.maxFailures);
    EXPECT_EQ(m.model->seekErrors(), plain.model->seekErrors());
  }
}

TEST(DriveModelFaults, ReadsOutsideTheDiscFail) {
  ModelOver m{DriveModelOptions{}};
  m.read(kDiscSectors - 1, 2, false);
  m.read(-1, 2, false);
}

TEST(DriveModelFaults, NoDiscChangedPlayingPausedAndNoRaw) {
  DriveModelOptions nodisc;
  nodisc.noDisc = true;
  ModelOver none(nodisc);
  EXPECT_FALSE(none.model->discPresent());
  EXPECT_FALSE(none.model->layout());
  none.read(0, 1, false);

  DriveModelOptions changed;
  changed.changedCount = 2;
  ModelOver c(changed);
  EXPECT_EQ(c.model->mediaChanged(), MediaChange::changed);
  EXPECT_EQ(c.model->mediaChanged(), MediaChange::changed);
  EXPECT_EQ(c.model->mediaChanged(), MediaChange::notChanged);
  EXPECT_EQ(c.model->mediaChanged(), MediaChange::notChanged);

  for (bool paused : {false, true}) {
    DriveModelOptions play;
    (paused ? play.paused : play.playing) = true;
    ModelOver p(play);
    EXPECT_EQ(p.model->audioPlay(), paused ? AudioPlay::paused : AudioPlay::playing);
    EXPECT_EQ(p.model->audioPlay(), paused ? AudioPlay::paused : AudioPlay::playing);
    p.model->stopAudio();
    EXPECT_EQ(p.model->audioPlay(), AudioPlay::stopped);
  }

  DriveModelOptions noRaw;
  noRaw.noRaw = true;
  ModelOver n(noRaw);
  EXPECT_TRUE(n.model->discPresent());
  EXPECT_FALSE(n.model->rawReadSupported());
  n.read(0, 1, false);
}

}  // namespace
}  // namespace pelkor

namespace pelkor {
namespace {

// offset=N: every read returns the disc's bytes N samples early, zeros off
// the disc, and a cached re-read returns the same shifted bytes.
TEST(DriveModelOffset, ReadsReturnTheDiscsBytesEarly) {
  for (int32_t offset : {48, 667, -30}) {
    SCOPED_TRACE(offset);
    DriveModelOptions options;
    options.offsetSamples = offset;
    options.cacheSectors = 10;
    ModelOver m(options);
    for (int32_t lba : {0, 20, 59}) {
      const std::vector<uint8_t> got = m.read(lba, 1);
      EXPECT_EQ(got, m.discBytes(int64_t{lba} * 2352 - 4 * offset, 2352)) << lba;
      EXPECT_EQ(m.read(lba, 1), got) << "cached " << lba;
    }
  }
}

}  // namespace
}  // namespace pelkor
