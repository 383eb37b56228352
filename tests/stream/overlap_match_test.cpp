// The word counter, the overlap search, what the searches add up to and the
// progress line's status text.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "cd/sizes.h"
#include "stream/block_queue.h"
#include "stream/overlap_matcher.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor::testing {
namespace {

// ---- countMismatches ------------------------------------------------------

struct Counted {
  uint16_t mismatches;
  uint16_t compared;
};

// The rule written the slow way: stop at the word that makes the count reach the limit.
Counted plainCount(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t words,
                   uint16_t limit) {
  uint16_t m = 0;
  for (uint32_t k = 0; k < words; ++k) {
    if (a[k] != b[k] && ++m >= limit) return {m, static_cast<uint16_t>(k + 1)};
  }
  return {m, static_cast<uint16_t>(words)};
}

Counted count(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t byteLength,
              uint16_t limit) {
  const MismatchCount c =
      countMismatches(reinterpret_cast<const uint8_t*>(a.data()),
                      reinterpret_cast<const uint8_t*>(b.data()), byteLength, limit);
  return {c.mismatches, c.compared};
}

struct CountCase {
  const char* what;
  std::vector<uint32_t> differing;  // word indices of b that differ from a
  uint32_t byteLength;
  uint16_t limit;
  uint16_t mismatches;
  uint16_t compared;
};

TEST(CountMismatches, StopsAtTheWordThatReachesTheLimit) {
  const std::vector<CountCase> cases = {
      {"equal, runs to the end", {}, 2352, 100, 0, 588},
      {"limit 0, equal: nothing to stop at", {}, 2352, 0, 0, 588},
      {"limit 0 stops at the first difference with 1", {5, 9}, 2352, 0, 1, 6},
      {"limit 1 stops at the first difference", {300, 301}, 2352, 1, 1, 301},
      {"fewer differences than the limit", {0, 17, 587}, 2352, 4, 3, 588},
      {"limit reached on the last word of a group", {3, 15}, 2352, 2, 2, 16},
      {"limit reached on the first word of a group", {3, 16}, 2352, 2, 2, 17},
      {"limit reached in the tail words", {1, 2, 586}, 2352, 3, 3, 587},
      {"limit reached on the very last word", {587}, 2352, 1, 1, 588},
      {"partial word at the end is not compared", {}, 2351, 100, 0, 587},
      {"a single word", {0}, 4, 100, 1, 1},
      {"no whole word", {0}, 3, 100, 0, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> a(588), b(588);
    for (uint32_t k = 0; k < 588; ++k) a[k] = b[k] = 0x01000100u * k + 7;
    for (uint32_t k : c.differing) b[k] ^= 0x00010000u;
    const Counted got = count(a, b, c.byteLength, c.limit);
    EXPECT_EQ(got.mismatches, c.mismatches);
    EXPECT_EQ(got.compared, c.compared);
  }
}

// Every length, density and limit against the slow rule: the grouped counter
// must find the same stopping word wherever the limit falls.
TEST(CountMismatches, AgreesWithWordByWordCounting) {
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    const uint32_t words = random() % 589;
    const uint32_t density = random() % 101;  // percent of differing words
    const uint16_t limit = static_cast<uint16_t>(round % 5 == 0   ? 65535
                                                 : round % 5 == 1 ? random() % 3
                                                                  : random() % 700);
    std::vector<uint32_t> a(588), b(588);
    for (uint32_t k = 0; k < 588; ++k) {
      a[k] = b[k] = random();
      if (random() % 100 < density) b[k] ^= 1u << (random() % 32);
    }
    const Counted want = plainCount(a, b, words, limit);
    const Counted got = count(a, b, words * 4, limit);
    ASSERT_EQ(got.mismatches, want.mismatches) << "words " << words << " limit " << limit;
    ASSERT_EQ(got.compared, want.compared) << "words " << words << " limit " << limit;
  }
}

// ---- the overlap search -------------------------------------------------------

constexpr int32_t kSourceSectors = 80;
constexpr int32_t kFirstNew = 30;  // S: the first new sector of the block

class MatchOverlap : public ::testing::Test {
 protected:
  MatchOverlap() : source(kSourceSectors * kSectorBytes) {
    for (int32_t i = 0; i < kSourceSectors; ++i) {
      fillSyntheticSector(TrackKind::music, 5, i, source.data() + i * kSectorBytes);
    }
  }

  // A new search limit, with a tally of its own.
  void limit(uint16_t mismatchLimit) {
    matcher = OverlapMatcher(mismatchLimit);
    tally = OverlapTally(mismatchLimit);
  }
  // Makes `sector` the reference the next search looks for, as a block
  // matched before would: through a block without overlap that ends with it.
  void setReference(const uint8_t* sector) {
    std::vector<uint8_t> before(kBlockBytes);
    std::memcpy(before.data() + (kBlockSectors - 1) * kSectorBytes, sector, kSectorBytes);
    (void)matcher.match(before, 0);
  }
  // The previous block ended with sector S - 1; the new block was asked for
  // from S - overlap and the drive started `lateBytes` late (negative: early).
  void readWithError(uint16_t overlap, int32_t lateBytes) {
    setReference(at((kFirstNew - 1) * kSectorBytes));
    std::memcpy(buffer, at((kFirstNew - overlap) * kSectorBytes + lateBytes), kBlockBytes);
  }
  // The search the stream makes for the new block, counted as it counts it.
  OverlapMatch search(uint16_t overlap) {
    const OverlapMatch m = matcher.match(block, overlap);
    tally.add(m);
    return m;
  }
  // Noise in the block and other noise as the reference: nothing matches.
  std::array<uint8_t, kSectorBytes> noiseEverywhere() {
    for (int i = 0; i < 27; ++i) fillSyntheticSector(TrackKind::noise, 1, i, buffer + i * 2352);
    std::array<uint8_t, kSectorBytes> reference{};
    fillSyntheticSector(TrackKind::noise, 2, 0, reference.data());
    return reference;
  }
  const uint8_t* at(int32_t sourceByte) { return source.data() + sourceByte; }

  std::vector<uint8_t> source;
  std::vector<uint8_t> block = std::vector<uint8_t>(kBlockBytes);
  uint8_t* buffer = block.data();
  OverlapMatcher matcher{100};
  OverlapTally tally{100};
};

TEST_F(MatchOverlap, FindsTheReferenceWhereverTheDriveStarted) {
  struct Row {
    uint16_t overlap;
    int32_t lateBytes;
  };
  const std::vector<Row> rows = {
      {2, 0},    {2, -8},   {2, 8},     {2, 588},   {2, -588},    {2, 2352},   {2, -2352},
      {2, 2356}, {2, 4000}, {2, 4700},  {2, -4700}, {1, 0},       {1, 400},    {1, -400},
      {1, 2348}, {3, 7000}, {3, -7000}, {13, 0},    {13, -30572}, {13, 30572},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "overlap " << r.overlap << ", late " << r.lateBytes);
    readWithError(r.overlap, r.lateBytes);
    const uint16_t errorsBefore = tally.errorCount();
    const OverlapMatch m = search(r.overlap);
    EXPECT_EQ(m.mismatches, 0);
    EXPECT_EQ(m.shift, -r.lateBytes);
    EXPECT_TRUE(m.exact());
    EXPECT_EQ(tally.errorCount(), errorsBefore);
    // Delivery from the byte after the found copy is the source's sector S.
    const int32_t slotStart = r.overlap * kSectorBytes + m.shift;
    EXPECT_EQ(std::memcmp(buffer + slotStart, at(kFirstNew * kSectorBytes), 4), 0);
  }
}

// The reference found at +8 delivers from byte 4712, 58792 bytes; found at
// -588, from byte 4116, 59388 bytes.
TEST_F(MatchOverlap, TheDeliveryPointFollowsTheShift) {
  struct Row {
    int32_t lateBytes;
    uint16_t slotStart;
    int32_t delivered;
    const char* status;
  };
  for (const Row& r :
       {Row{-8, 4712, 58792, "     8      0"}, Row{588, 4116, 59388, "  -588      0"}}) {
    SCOPED_TRACE(r.lateBytes);
    readWithError(2, r.lateBytes);
    const OverlapMatch m = search(2);
    EXPECT_EQ(tally.statusText(), r.status);
    // Queue the block as the read-ahead step does and take all of it.
    const std::span<uint8_t> buffers[] = {block};
    BlockQueue q(buffers);
    q.append(0, 27, static_cast<uint16_t>(2 * 2352 + m.shift));
    EXPECT_EQ(q.slot(0).start, r.slotStart);
    std::vector<uint8_t> out;
    ASSERT_EQ(q.takeSpans(kBlockBytes,
                          [&](std::span<const uint8_t> bytes) {
                            out.insert(out.end(), bytes.begin(), bytes.end());
                          }),
              r.delivered);
    EXPECT_EQ(std::memcmp(out.data(), at(kFirstNew * kSectorBytes), 2352), 0);
  }
}

TEST_F(MatchOverlap, AnExactMatchAtShiftZeroComparesTheWholeSector) {
  readWithError(2, 0);
  const OverlapMatch m = search(2);
  EXPECT_EQ(m.shift, 0);
  EXPECT_EQ(m.mismatches, 0);
  EXPECT_EQ(m.length, 588);
}

TEST_F(MatchOverlap, WithoutOverlapNothingIsSearchedButTheReferenceIsRenewed) {
  // A block without a match first, so that the count has something to keep.
  setReference(noiseEverywhere().data());
  (void)search(2);
  ASSERT_EQ(tally.errorCount(), 1);
  readWithError(2, 0);
  const OverlapMatch m = search(0);
  EXPECT_EQ(m.mismatches, 100);
  EXPECT_EQ(m.length, 100);
  EXPECT_EQ(m.shift, 0);
  EXPECT_FALSE(m.searched);
  EXPECT_EQ(tally.errorCount(), 1);
  EXPECT_EQ(std::memcmp(matcher.reference().data(), buffer + 26 * kSectorBytes, kSectorBytes), 0);
}

// Words A B C D repeating: the reference is found at +8 and at -8 alike.
TEST_F(MatchOverlap, TheLaterCandidateWinsAtEqualShifts) {
  const uint32_t pattern[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  for (std::size_t k = 0; k < kBlockBytes / 4; ++k) {
    std::memcpy(buffer + 4 * k, &pattern[(k + 2) % 4], 4);
  }
  std::array<uint8_t, kSectorBytes> reference{};
  for (std::size_t k = 0; k < 588; ++k) std::memcpy(reference.data() + 4 * k, &pattern[k % 4], 4);
  setReference(reference.data());
  const OverlapMatch m = search(2);
  EXPECT_EQ(m.shift, 8);
  EXPECT_EQ(m.mismatches, 0);
}

// Digital silence, a constant and a periodic stretch match at many shifts:
// the match says so, keeps the exact shift nearest the one expected, and
// tells how close the next exact shift lies; music matches at one shift only.
// A period that begins with a constant run holds the reference's first
// frame at many shifts where the rest differs: only whole copies count.
TEST_F(MatchOverlap, AStretchThatRepeatsIsAmbiguousAndKeepsTheExpectedShift) {
  struct Row {
    const char* name;
    uint32_t periodFrames;  // 0: music
    uint32_t constant;      // the frame value of a constant stretch or run
    int32_t expected;
    int16_t shift;
    uint16_t distance;
    uint32_t headFrames = 0;  // frames of each period held at `constant`
    uint32_t phase = 0;       // frames the period is advanced by
  };
  for (const Row& r : {Row{"silence", 1, 0, 36, 36, 4}, Row{"constant", 1, 0x01230456, -20, -20, 4},
                       Row{"periodic", 100, 0, 24, 0, 400}, Row{"periodic", 100, 0, 380, 400, 400},
                       Row{"periodic, constant head", 200, 0x01230456, 24, 0, 800, 100, 12},
                       Row{"periodic, constant head", 200, 0x01230456, -700, -800, 800, 100, 12},
                       Row{"music", 0, 0, 36, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << r.name << " expected " << r.expected);
    if (r.periodFrames == 0) {
      readWithError(2, 0);
    } else {
      std::vector<uint8_t> frames(kBlockBytes + kSectorBytes);
      for (std::size_t k = 0; k < frames.size() / 4; ++k) {
        const auto inPeriod = static_cast<uint32_t>((k + r.phase) % r.periodFrames);
        const uint32_t value =
            r.periodFrames == 1 || inPeriod < r.headFrames ? r.constant : inPeriod * 77u;
        std::memcpy(frames.data() + 4 * k, &value, 4);
      }
      setReference(frames.data() + kSectorBytes);
      std::memcpy(buffer, frames.data(), kBlockBytes);
    }
    const OverlapMatch m = matcher.match(block, 2, kBlockSectors, r.expected);
    EXPECT_TRUE(m.exact());
    EXPECT_EQ(m.ambiguous, r.periodFrames != 0);
    EXPECT_EQ(m.shift, r.shift);
    EXPECT_EQ(m.otherExactDistance, r.distance);
  }
}

// On noise no candidate comes near: the nominal position, one error.
TEST_F(MatchOverlap, NoCandidateLeavesTheNominalPositionAndCountsAnError) {
  setReference(noiseEverywhere().data());
  const OverlapMatch m = search(2);
  EXPECT_EQ(m.shift, 0);
  EXPECT_EQ(m.mismatches, 100);
  EXPECT_EQ(m.length, 100);
  EXPECT_FALSE(m.found());
  EXPECT_EQ(tally.errorCount(), 1);
  EXPECT_EQ(tally.statusText(), "undef.      1");
}

// A few damaged words in the true copy: its shift is used, but it is an error.
TEST_F(MatchOverlap, AnImperfectCandidateGivesItsShiftAndCountsAnError) {
  readWithError(2, 40);
  for (int word : {10, 200, 400}) buffer[2352 - 40 + 4 * word] ^= 0xFF;
  const OverlapMatch m = search(2);
  EXPECT_EQ(m.shift, -40);
  EXPECT_EQ(m.mismatches, 3);
  EXPECT_EQ(m.length, 588);
  EXPECT_EQ(tally.errorCount(), 1);
  EXPECT_EQ(tally.statusText(), "   -40      1");
}

// With a depth of 1 every comparison stops at its first difference, so the
// candidate whose first difference comes latest wins.
TEST_F(MatchOverlap, DepthOneTakesTheLatestFirstDifference) {
  limit(1);
  readWithError(2, -12);
  buffer[2352 + 12 + 4 * 300] ^= 0xFF;
  const OverlapMatch m = search(2);
  EXPECT_EQ(m.shift, 12);
  EXPECT_EQ(m.mismatches, 1);
  EXPECT_EQ(m.length, 301);
  EXPECT_EQ(tally.errorCount(), 1);
}

// A depth of 0 accepts exact matches only and never counts an error.
TEST_F(MatchOverlap, DepthZeroAcceptsOnlyExactMatches) {
  limit(0);
  readWithError(2, 16);
  EXPECT_EQ(search(2).shift, -16);

  buffer[2352 - 16 + 4 * 100] ^= 0xFF;  // no exact copy any more
  setReference(at((kFirstNew - 1) * kSectorBytes));
  const OverlapMatch m = search(2);
  EXPECT_EQ(m.shift, 0);
  EXPECT_EQ(m.mismatches, 0);
  EXPECT_EQ(tally.errorCount(), 0);
}

// Only a few words at the very start of the buffer match, in the truncated
// backward range: that still counts as exact.
TEST_F(MatchOverlap, AFewWordsInTheTruncatedBackwardRangeAreExact) {
  std::array<uint8_t, kSectorBytes> reference = noiseEverywhere();
  std::memcpy(reference.data() + 2352 - 8, buffer, 8);  // last 2 words
  setReference(reference.data());
  const OverlapMatch m = search(2);
  EXPECT_EQ(m.shift, -4696);
  EXPECT_EQ(m.mismatches, 0);
  EXPECT_EQ(m.length, 2);
  EXPECT_EQ(tally.errorCount(), 0);
}

// A buffer shorter than a block is neither searched nor kept as the reference.
TEST_F(MatchOverlap, AShortBufferIsNotSearched) {
  readWithError(2, 0);
  const OverlapMatch m = matcher.match(std::span<const uint8_t>(block).first(kBlockBytes - 4), 2);
  EXPECT_FALSE(m.searched);
  EXPECT_EQ(m.length, 100);
  EXPECT_EQ(std::memcmp(matcher.reference().data(), at((kFirstNew - 1) * kSectorBytes), 2352), 0);
}

// ---- the tally and the status text ------------------------------------------

// The progress shows the count in 16 bits; the report counts on. The last
// failure is a real search on noise.
TEST_F(MatchOverlap, TheErrorCountWrapsAt65536) {
  setReference(noiseEverywhere().data());
  const OverlapMatch none{100, 100, 0, true};
  for (int i = 0; i < 65535; ++i) tally.add(none);
  EXPECT_EQ(tally.statusText().substr(6), "  65535");
  (void)search(2);
  EXPECT_EQ(tally.errorCount(), 0);
  EXPECT_EQ(tally.inexactBlocks(), 65536u);
  EXPECT_EQ(tally.statusText(), "undef.      0");
}

// Only searched blocks count; the largest shift is the largest accepted one
// in size, whichever its sign.
TEST(OverlapTally, CountsSearchedBlocksAndKeepsTheLargestAcceptedShift) {
  struct Row {
    OverlapMatch match;
    uint32_t inexact;
    int32_t largest;
  };
  const std::vector<Row> rows = {
      {{0, 588, 8, true}, 0, 8},      {{0, 588, -12, true}, 0, -12},
      {{3, 588, 40, true}, 1, 40},     // accepted although inexact
      {{100, 100, 900, true}, 2, 40},  // no candidate: its shift means nothing
      {{0, 0, 500, false}, 2, 40},     // no overlap: nothing searched
      {{0, 588, -40, true}, 2, 40},    // as large, not larger
  };
  OverlapTally tally(100);
  for (const Row& r : rows) {
    tally.add(r.match);
    EXPECT_EQ(tally.inexactBlocks(), r.inexact);
    EXPECT_EQ(tally.largestShift(), r.largest);
    EXPECT_EQ(tally.last().shift, r.match.shift);
  }
}

TEST(StatusText, ShowsTheShiftOrWhyThereIsNone) {
  struct Row {
    uint16_t mismatch, length;
    int16_t offset;
    uint16_t errors, depth;
    const char* text;
  };
  const std::vector<Row> rows = {
      {0, 588, 0, 0, 100, "     0      0"},     {0, 588, 8, 2, 100, "     8      2"},
      {0, 588, -588, 17, 100, "  -588     17"}, {3, 588, -30572, 65535, 100, "-30572  65535"},
      {100, 100, 0, 1, 100, "undef.      1"},  // no overlap or no candidate
      {0, 0, 0, 0, 100, "error!      0"},      // before the first block
      {0, 0, 0, 0, 0, "undef.      0"},        // ... with a depth of 0
      {7, 5, 12, 0, 100, "error!      0"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(statusText({r.mismatch, r.length, r.offset, true}, r.depth, r.errors), r.text);
  }
  // Before the first block no words were compared.
  EXPECT_EQ(OverlapTally(100).statusText(), "error!      0");
}

}  // namespace
}  // namespace pelkor::testing
