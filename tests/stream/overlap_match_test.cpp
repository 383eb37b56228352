// The word counter and the overlap search, on buffers from the DOS heap.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "cd/sizes.h"
#include "stream/bare_stream.h"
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

class CountMismatches : public ::testing::Test {
 protected:
  Counted count(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t byteLength,
                uint16_t limit) {
    const uint16_t m =
        s.stream.countMismatches(reinterpret_cast<const uint8_t*>(a.data()),
                                 reinterpret_cast<const uint8_t*>(b.data()), byteLength, limit);
    return {m, s.stream.comparedLength()};
  }
  BareStream s;
};

struct CountCase {
  const char* what;
  std::vector<uint32_t> differing;  // word indices of b that differ from a
  uint32_t byteLength;
  uint16_t limit;
  uint16_t mismatches;
  uint16_t compared;
};

TEST_F(CountMismatches, StopsAtTheWordThatReachesTheLimit) {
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
TEST_F(CountMismatches, AgreesWithWordByWordCounting) {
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

// ---- matchOverlap ----------------------------------------------------------

constexpr int32_t kSourceSectors = 80;
constexpr int32_t kFirstNew = 30;  // S: the first new sector of the block

class MatchOverlap : public ::testing::Test {
 protected:
  MatchOverlap() : source(kSourceSectors * kSectorBytes) {
    for (int32_t i = 0; i < kSourceSectors; ++i) {
      fillSyntheticSector(TrackKind::music, 5, i, source.data() + i * kSectorBytes);
    }
    buffer = s.giveBuffer(3);
  }

  // The previous block ended with sector S - 1; the new block was asked for
  // from S - overlap and the drive started `lateBytes` late (negative: early).
  void readWithError(uint16_t overlap, int32_t lateBytes) {
    s.setReference(at((kFirstNew - 1) * kSectorBytes));
    std::memcpy(buffer, at((kFirstNew - overlap) * kSectorBytes + lateBytes), kBlockBytes);
  }
  // Noise in the block and other noise as the reference: nothing matches.
  std::array<uint8_t, kSectorBytes> noiseEverywhere() {
    for (int i = 0; i < 27; ++i) fillSyntheticSector(TrackKind::noise, 1, i, buffer + i * 2352);
    std::array<uint8_t, kSectorBytes> reference{};
    fillSyntheticSector(TrackKind::noise, 2, 0, reference.data());
    return reference;
  }
  const uint8_t* at(int32_t sourceByte) { return source.data() + sourceByte; }

  BareStream s;
  std::vector<uint8_t> source;
  uint8_t* buffer = nullptr;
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
    const uint16_t errorsBefore = s.stream.errorCount();
    s.stream.matchOverlap(3, r.overlap);
    EXPECT_EQ(s.stream.bestMismatch(), 0);
    EXPECT_EQ(s.stream.bestOffset(), -r.lateBytes);
    EXPECT_EQ(s.stream.errorCount(), errorsBefore);
    // Delivery from the byte after the found copy is the source's sector S.
    const int32_t slotStart = r.overlap * kSectorBytes + s.stream.bestOffset();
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
    s.stream.matchOverlap(3, 2);
    EXPECT_EQ(s.stream.statusText(), r.status);
    // Queue the block as the read-ahead step does and take all of it.
    BufferQueue& q = CdStreamTestAccess::queue(s.stream);
    q.slotBuffer[0] = q.slotBuffer[3];
    q.slotSectors[0] = 27;
    q.slotStart[0] = static_cast<uint16_t>(2 * 2352 + s.stream.bestOffset());
    q.queueCount = 1;
    EXPECT_EQ(q.slotStart[0], r.slotStart);
    std::vector<uint8_t> out(kBlockBytes);
    ASSERT_EQ(s.stream.take(out.data(), kBlockBytes), r.delivered);
    EXPECT_EQ(std::memcmp(out.data(), at(kFirstNew * kSectorBytes), 2352), 0);
  }
}

TEST_F(MatchOverlap, AnExactMatchAtShiftZeroTakesOneComparison) {
  readWithError(2, 0);
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.bestOffset(), 0);
  EXPECT_EQ(s.stream.bestLength(), 588);
  EXPECT_EQ(s.stream.comparedLength(), 588);  // the last comparison was the +0 one
}

TEST_F(MatchOverlap, WithoutOverlapNothingIsSearchedButTheReferenceIsRenewed) {
  // A block without a match first, so that the count has something to keep.
  s.setReference(noiseEverywhere().data());
  s.stream.matchOverlap(3, 2);
  ASSERT_EQ(s.stream.errorCount(), 1);
  readWithError(2, 0);
  s.stream.matchOverlap(3, 0);
  EXPECT_EQ(s.stream.bestMismatch(), 100);
  EXPECT_EQ(s.stream.bestLength(), 100);
  EXPECT_EQ(s.stream.bestOffset(), 0);
  EXPECT_EQ(s.stream.errorCount(), 1);
  EXPECT_EQ(
      std::memcmp(s.stream.referenceSector().data(), buffer + 26 * kSectorBytes, kSectorBytes), 0);
}

// Words A B C D repeating: the reference is found at +8 and at -8 alike.
TEST_F(MatchOverlap, TheLaterCandidateWinsAtEqualShifts) {
  const uint32_t pattern[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  for (std::size_t k = 0; k < kBlockBytes / 4; ++k) {
    std::memcpy(buffer + 4 * k, &pattern[(k + 2) % 4], 4);
  }
  std::array<uint8_t, kSectorBytes> reference{};
  for (std::size_t k = 0; k < 588; ++k) std::memcpy(reference.data() + 4 * k, &pattern[k % 4], 4);
  s.setReference(reference.data());
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.bestOffset(), 8);
  EXPECT_EQ(s.stream.bestMismatch(), 0);
}

// On noise no candidate comes near: the nominal position, one error.
TEST_F(MatchOverlap, NoCandidateLeavesTheNominalPositionAndCountsAnError) {
  s.setReference(noiseEverywhere().data());
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.bestOffset(), 0);
  EXPECT_EQ(s.stream.bestMismatch(), 100);
  EXPECT_EQ(s.stream.bestLength(), 100);
  EXPECT_EQ(s.stream.errorCount(), 1);
  EXPECT_EQ(s.stream.statusText(), "undef.      1");
}

// A few damaged words in the true copy: its shift is used, but it is an error.
TEST_F(MatchOverlap, AnImperfectCandidateGivesItsShiftAndCountsAnError) {
  readWithError(2, 40);
  for (int word : {10, 200, 400}) buffer[2352 - 40 + 4 * word] ^= 0xFF;
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.bestOffset(), -40);
  EXPECT_EQ(s.stream.bestMismatch(), 3);
  EXPECT_EQ(s.stream.bestLength(), 588);
  EXPECT_EQ(s.stream.errorCount(), 1);
  EXPECT_EQ(s.stream.statusText(), "   -40      1");
}

// With a depth of 1 every comparison stops at its first difference, so the
// candidate whose first difference comes latest wins.
TEST_F(MatchOverlap, DepthOneTakesTheLatestFirstDifference) {
  s.settings.POSERRORTESTDEPTH = 1;
  readWithError(2, -12);
  buffer[2352 + 12 + 4 * 300] ^= 0xFF;
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.bestOffset(), 12);
  EXPECT_EQ(s.stream.bestMismatch(), 1);
  EXPECT_EQ(s.stream.bestLength(), 301);
  EXPECT_EQ(s.stream.errorCount(), 1);
}

// A depth of 0 accepts exact matches only and never counts an error.
TEST_F(MatchOverlap, DepthZeroAcceptsOnlyExactMatches) {
  s.settings.POSERRORTESTDEPTH = 0;
  readWithError(2, 16);
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.bestOffset(), -16);

  buffer[2352 - 16 + 4 * 100] ^= 0xFF;  // no exact copy any more
  s.setReference(at((kFirstNew - 1) * kSectorBytes));
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.bestOffset(), 0);
  EXPECT_EQ(s.stream.bestMismatch(), 0);
  EXPECT_EQ(s.stream.errorCount(), 0);
}

// Only a few words at the very start of the buffer match, in the truncated
// backward range: that still counts as exact.
TEST_F(MatchOverlap, AFewWordsInTheTruncatedBackwardRangeAreExact) {
  std::array<uint8_t, kSectorBytes> reference = noiseEverywhere();
  std::memcpy(reference.data() + 2352 - 8, buffer, 8);  // last 2 words
  s.setReference(reference.data());
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.bestOffset(), -4696);
  EXPECT_EQ(s.stream.bestMismatch(), 0);
  EXPECT_EQ(s.stream.bestLength(), 2);
  EXPECT_EQ(s.stream.errorCount(), 0);
}

TEST_F(MatchOverlap, TheErrorCountWrapsAt65536) {
  s.setReference(noiseEverywhere().data());
  CdStreamTestAccess::setErrorCount(s.stream, 65535);
  EXPECT_EQ(s.stream.statusText().substr(6), "  65535");
  s.stream.matchOverlap(3, 2);
  EXPECT_EQ(s.stream.errorCount(), 0);
  EXPECT_EQ(s.stream.statusText(), "undef.      0");
}

}  // namespace
}  // namespace pelkor::testing
