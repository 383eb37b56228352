// The stream over a reader that is no drive: a byte image with unreadable
// sectors and reads that land off target, block buffers in plain memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "cd/sizes.h"
#include "stream/cd_stream.h"
#include "stream/fake_reader.h"

namespace pelkor::testing {
namespace {

constexpr int32_t kDiscSectors = 2000;

struct Engine {
  explicit Engine(std::size_t buffers = 8)
      : reader(musicImage(kDiscSectors)), storage(buffers, std::vector<uint8_t>(kBlockBytes)) {
    for (std::vector<uint8_t>& b : storage) blocks.emplace_back(b);
    plan.leadOutSector = kDiscSectors;
    plan.audioEnd = kDiscSectors;
  }

  // The range [first, first + sectors), its first sectors standing for the
  // first track; true when the stream started.
  bool open(int32_t first, int32_t sectors) {
    plan.firstSector = first;
    plan.sectors = sectors;
    plan.firstTrackSectors = sectors;
    stream.emplace(plan, reader, blocks);
    setup = stream->setup();
    setupReads = reader.reads.size();
    return setup.started();
  }
  std::vector<uint8_t> recordAll(int32_t chunk = 32768) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> dest(static_cast<std::size_t>(chunk));
    for (int turn = 0; turn < 100000 && !stream->exhausted(); ++turn) {
      stream->readAhead();
      const int32_t n = stream->take(dest.data(), chunk);
      out.insert(out.end(), dest.begin(), dest.begin() + n);
    }
    return out;
  }
  // The image's sectors [first, first + sectors), those in `silent` zeroed.
  std::vector<uint8_t> sectors(int32_t first, int32_t count, const std::set<int32_t>& silent = {}) {
    std::vector<uint8_t> out = reader.bytes(int64_t{first} * kSectorBytes, count * kSectorBytes);
    for (int32_t lba : silent) {
      std::fill_n(out.begin() + (lba - first) * static_cast<int32_t>(kSectorBytes), kSectorBytes,
                  uint8_t{0});
    }
    return out;
  }

  // Where the recording `out` starts on the image, in bytes from the range's
  // start: the one place within two sectors either way where its first
  // sector lies (how the copies placed it is the stream's own business).
  int64_t startLanding(const std::vector<uint8_t>& out) const {
    const int64_t start = int64_t{plan.firstSector} * kSectorBytes;
    std::optional<int64_t> found;
    for (int64_t x = -2 * int64_t{kSectorBytes}; x <= 2 * int64_t{kSectorBytes}; x += 4) {
      if (start + x < 0) continue;
      if (std::equal(out.begin(), out.begin() + kSectorBytes,
                     reader.bytes(start + x, kSectorBytes).begin())) {
        EXPECT_FALSE(found.has_value()) << "the start lies at more than one place";
        found = x;
      }
    }
    EXPECT_TRUE(found.has_value()) << "the start lies nowhere near the range";
    return found.value_or(0);
  }

  FakeReader reader;
  std::vector<std::vector<uint8_t>> storage;
  std::vector<std::span<uint8_t>> blocks;
  StreamPlan plan;
  std::optional<CdStream> stream;
  StreamSetup setup;
  std::size_t setupReads = 0;
};

// Every read lands somewhere else, up to 80 bytes either way: the output is
// one run of the image from where the start was placed, nothing repeated
// or dropped, every block matched exactly.
TEST(StreamEngine, PositionErrorsOnEveryReadLeaveNoSeam) {
  for (bool ccm : {false, true}) {
    for (uint16_t overlap : {1, 2, 5}) {
      SCOPED_TRACE(::testing::Message() << "CCM " << ccm << " overlap " << overlap);
      Engine e;
      e.reader.landing = [](std::size_t n) { return int64_t{4} * (int64_t(n * 37 % 41) - 20); };
      e.plan.ccm = ccm;
      e.plan.overlapSectors = overlap;
      ASSERT_TRUE(e.open(300, 1000));
      const std::vector<uint8_t> out = e.recordAll();
      const int64_t firstLanding = e.startLanding(out);
      // Its landings spread evenly round the target: the copies prove it.
      // Read in order without them, the start lies where the first read
      // landed, and the stream says that proves nothing.
      if (ccm) {
        EXPECT_EQ(firstLanding, 0);
      }
      EXPECT_EQ(e.stream->damage().startUnproven, !ccm);
      EXPECT_LE(std::abs(static_cast<int64_t>(out.size()) - 1000 * 2352), 160);
      EXPECT_EQ(out, e.reader.bytes(300 * 2352 + firstLanding, out.size()));
      const StreamDamage damage = e.stream->damage();
      EXPECT_EQ(damage.inexactBlocks, 0u);
      EXPECT_NE(damage.largestShift, 0);
      EXPECT_LE(std::abs(damage.largestShift), 160);
    }
  }
}

// Shifts that leave the range's sectors short of its length: the stream reads
// on past the range's end until it holds every planned byte, one run of the
// image, whether each block lands early or late, with or without CCM.
TEST(StreamEngine, TheRecordingHoldsExactlyThePlannedBytes) {
  struct Row {
    const char* name;
    int64_t bytesPerRead;  // each read lands this much later than the one before
  };
  for (bool ccm : {false, true}) {
    for (const Row& r : {Row{"early", -12}, Row{"late", 12}, Row{"wandering", 0}}) {
      SCOPED_TRACE(::testing::Message() << r.name << " CCM " << ccm);
      Engine e;
      e.reader.landing = [&r](std::size_t n) {
        return r.bytesPerRead != 0 ? r.bytesPerRead * int64_t(n)
                                   : int64_t{4} * (int64_t(n * 37 % 41) - 20);
      };
      e.plan.ccm = ccm;
      ASSERT_TRUE(e.open(300, 1000));
      const std::vector<uint8_t> out = e.recordAll();
      ASSERT_EQ(out.size(), 1000u * 2352u);
      const int64_t firstLanding = e.startLanding(out);
      EXPECT_EQ(out, e.reader.bytes(300 * 2352 + firstLanding, out.size()));
      const StreamDamage damage = e.stream->damage();
      EXPECT_EQ(damage.inexactBlocks, 0u);
      EXPECT_EQ(damage.missingBytes, 0);
    }
  }
}

// A drive whose every read lands more than a sector earlier than the last can
// never catch up: the reads past the end are bounded, and what the
// recording lacks is reported.
TEST(StreamEngine, AStreamThatRunsDryReportsWhatItLacks) {
  Engine e;
  e.reader.landing = [](std::size_t n) { return -int64_t{3000} * int64_t(n); };
  e.plan.ccm = false;
  e.plan.overlapSectors = 3;
  ASSERT_TRUE(e.open(300, 100));
  const std::vector<uint8_t> out = e.recordAll();
  ASSERT_LT(out.size(), 100u * 2352u);
  EXPECT_TRUE(e.stream->exhausted());
  EXPECT_EQ(e.stream->damage().missingBytes, int64_t{100} * 2352 - int64_t(out.size()));
  EXPECT_LE(e.reader.reads.size(), e.setupReads + 5u + 4u);
}

// Unreadable sectors under each policy, with a reader that can or cannot
// name them: the first block always finds them, a later block is given up
// as a whole unless the plan acts on errors. Sectors in a block's overlap
// count once.
TEST(StreamEngine, UnreadableSectorsBecomeSilenceByThePolicy) {
  std::set<int32_t> givenUp;
  for (int32_t lba = 152; lba <= 176; ++lba) givenUp.insert(lba);
  struct Row {
    bool actOnErrors;
    bool named;
    std::set<int32_t> bad;
    std::set<int32_t> silenced;
    uint32_t inexact;
  };
  const std::vector<Row> rows = {
      {true, false, {160}, {160}, 0},    {true, true, {160, 161, 170}, {160, 161, 170}, 0},
      {true, false, {125}, {125}, 0},  // in the next block's overlap
      {false, false, {105}, {105}, 0},   {false, true, {105, 110}, {105, 110}, 0},
      {false, false, {160}, givenUp, 2},  // and the block after it cannot match either
      {false, true, {160}, givenUp, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "acted upon " << r.actOnErrors << " named " << r.named
                                      << " first bad " << *r.bad.begin());
    Engine e;
    e.reader.unreadable = r.bad;
    e.reader.namesUnreadable = r.named;
    e.plan.actOnReadErrors = r.actOnErrors;
    e.plan.ccm = false;
    ASSERT_TRUE(e.open(100, 200));
    EXPECT_EQ(e.recordAll(), e.sectors(100, 200, r.silenced));
    const StreamDamage damage = e.stream->damage();
    EXPECT_EQ(std::set<int32_t>(damage.silencedSectors.begin(), damage.silencedSectors.end()),
              r.silenced);
    EXPECT_EQ(damage.silencedSectors.size(), r.silenced.size());
    EXPECT_EQ(damage.inexactBlocks, r.inexact);
  }
}

// Named, the unreadable sectors need no halving: after the failed request
// each run between them is read once.
TEST(StreamEngine, AReaderThatNamesItsUnreadableSectorsSavesTheHalving) {
  Engine e;
  e.reader.unreadable = {160, 161, 170};
  e.reader.namesUnreadable = true;
  e.plan.actOnReadErrors = true;
  e.plan.ccm = false;
  ASSERT_TRUE(e.open(100, 200));
  e.stream->readAhead();
  e.stream->readAhead();
  const std::size_t before = e.reader.reads.size();
  e.stream->readAhead();  // the block 150 to 176
  std::vector<std::pair<int32_t, uint16_t>> reads;
  for (std::size_t i = before; i < e.reader.reads.size(); ++i) {
    reads.emplace_back(e.reader.reads[i].first, e.reader.reads[i].count);
  }
  EXPECT_EQ(reads,
            (std::vector<std::pair<int32_t, uint16_t>>{{150, 27}, {150, 10}, {162, 8}, {171, 6}}));
}

// What the buffers allow: fewer than 3 start nothing and read nothing, 3
// run without the cache counter measures, 4 with them.
TEST(StreamEngine, TheSetupReportSaysWhatTheBuffersAllow) {
  struct Row {
    std::size_t buffers;
    bool ccm;
    bool started;
    bool ccmOff;
    int32_t secondBlockStart;  // the read order shows whether CCM runs
  };
  for (const Row& r : {Row{2, true, false, false, 0}, Row{3, true, true, true, 125},
                       Row{3, false, true, false, 125}, Row{4, true, true, false, 150}}) {
    SCOPED_TRACE(::testing::Message() << r.buffers << " buffers, CCM " << r.ccm);
    Engine e(r.buffers);
    e.plan.ccm = r.ccm;
    EXPECT_EQ(e.open(100, 200), r.started);
    EXPECT_EQ(e.setup.buffers, r.buffers);
    EXPECT_EQ(e.setup.memoryError, !r.started);
    EXPECT_EQ(e.setup.ccmOffForLowBuffers, r.ccmOff);
    if (!r.started) {
      EXPECT_TRUE(e.reader.reads.empty());
      continue;
    }
    EXPECT_EQ(e.recordAll(), e.sectors(100, 200));
    ASSERT_GT(e.reader.reads.size(), e.setupReads + 1);
    EXPECT_EQ(e.reader.reads[e.setupReads + 1].first, r.secondBlockStart);
  }
}

// Five sectors of the first track are tried, the last one first, then the
// middles of five parts of the audio run outside it: the first that reads
// starts the stream. When none reads, only a reader that says the drive
// failed on the disc itself keeps it for one that reads raw.
TEST(StreamEngine, TheRawReadTestTriesTheFirstTrackThenTheAudioRun) {
  struct Row {
    const char* name;
    int32_t unreadableEnd;  // sectors 100 up to here do not read
    bool tellsMediumErrors;
    bool started;
    std::vector<int32_t> tried;
  };
  const std::vector<int32_t> firstTrack = {299, 100, 200, 150, 250};
  auto then = [&](std::vector<int32_t> more) {
    std::vector<int32_t> all = firstTrack;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  for (const Row& r : {
           Row{"the first track unreadable", 300, false, true, then({600})},
           Row{"the disc unreadable, the reader tells nothing", kDiscSectors, false, false,
               then({600, 1000, 1400, 1800})},
           Row{"the disc unreadable, a medium error", kDiscSectors, true, true,
               then({600, 1000, 1400, 1800})},
       }) {
    SCOPED_TRACE(r.name);
    Engine e;
    for (int32_t lba = 100; lba < r.unreadableEnd; ++lba) e.reader.unreadable.insert(lba);
    e.reader.tellsMediumErrors = r.tellsMediumErrors;
    e.plan.ccm = false;
    EXPECT_EQ(e.open(100, 200), r.started);
    EXPECT_EQ(e.setup.rawReadsRefused, !r.started);
    std::vector<int32_t> tried;
    for (std::size_t i = 0; i < e.setupReads; ++i) {
      EXPECT_EQ(e.reader.reads[i].count, 1);
      tried.push_back(e.reader.reads[i].first);
    }
    EXPECT_EQ(tried, r.tried);
  }
}

// A sample offset reaches before the disc's start and past its lead-out:
// those sectors are silence and never asked for.
TEST(StreamEngine, NothingIsAskedOfTheReaderOffTheDisc) {
  struct Row {
    int32_t first, sectors, samples;
  };
  for (const Row& r : {Row{0, 100, -700}, Row{1900, 100, 700}, Row{1950, 50, -30}}) {
    for (bool ccm : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "from " << r.first << " offset " << r.samples);
      Engine e;
      e.plan.sampleOffset = r.samples;
      e.plan.ccm = ccm;
      ASSERT_TRUE(e.open(r.first, r.sectors));
      EXPECT_EQ(e.recordAll(), e.reader.bytes(int64_t{r.first} * kSectorBytes + 4 * r.samples,
                                              r.sectors * kSectorBytes));
      for (const FakeReader::Read& read : e.reader.reads) {
        EXPECT_GE(read.first, 0);
        EXPECT_LE(read.first + read.count, kDiscSectors);
      }
    }
  }
}

// take() copies what takeSpans() hands out, within the recording's length,
// and leaves the rest of a longer destination alone.
TEST(StreamEngine, TakeCopiesWhatTakeSpansHandsOut) {
  Engine copying, spanning;
  for (Engine* e : {&copying, &spanning}) {
    e->reader.landing = [](std::size_t n) { return int64_t{4} * (int64_t(n % 7) - 3); };
    ASSERT_TRUE(e->open(500, 80));
  }
  std::vector<uint8_t> copied, spanned;
  for (int32_t chunk : {1000, 32768, 1, 70000, 70000, 70000}) {
    copying.stream->readAhead();
    spanning.stream->readAhead();
    std::vector<uint8_t> dest(static_cast<std::size_t>(chunk) + 16, 0xAB);
    const int32_t n = copying.stream->take(dest.data(), chunk);
    EXPECT_TRUE(std::all_of(dest.begin() + n, dest.end(), [](uint8_t b) { return b == 0xAB; }));
    copied.insert(copied.end(), dest.begin(), dest.begin() + n);
    EXPECT_EQ(spanning.stream->takeSpans(chunk,
                                         [&](std::span<const uint8_t> bytes) {
                                           spanned.insert(spanned.end(), bytes.begin(),
                                                          bytes.end());
                                         }),
              n);
  }
  EXPECT_EQ(copied, spanned);
  EXPECT_LE(copied.size(), 80u * kSectorBytes);
  EXPECT_TRUE(copying.stream->exhausted());
  std::vector<uint8_t> dest(8);
  EXPECT_EQ(copying.stream->take(dest.data(), 8), 0);
}

// An exact reader without faults: the counts of a plain run.
TEST(StreamEngine, TheDamageReportCountsBlocksAndSectors) {
  Engine e;
  e.plan.ccm = false;
  ASSERT_TRUE(e.open(100, 200));
  EXPECT_EQ(e.recordAll(), e.sectors(100, 200));
  const StreamDamage damage = e.stream->damage();
  EXPECT_TRUE(damage.silencedSectors.empty());
  EXPECT_EQ(damage.inexactBlocks, 0u);
  EXPECT_EQ(damage.largestShift, 0);
  EXPECT_EQ(damage.blocksRead, 8u);
  EXPECT_EQ(damage.sectorsRequested, 1u + 7u * 27u + 25u);  // the raw-read test, the blocks
  EXPECT_EQ(damage.ccmGroupBlocks, 2u);
  EXPECT_EQ(damage.measuredCacheSectors, 0u);
  EXPECT_FALSE(damage.cacheUncovered);
  EXPECT_TRUE(e.stream->exhausted());
  e.stream->readAhead();
  EXPECT_EQ(e.stream->damage().blocksRead, 8u);
}

}  // namespace
}  // namespace pelkor::testing
