// The overlap search against the same rule written the slow way: every
// shift compared word by word, every exact shift found by comparing the
// whole sector there. Content that repeats (silence, a constant, periods
// shorter and longer than a sector) matches at many shifts, and is where a
// fast search may take a short cut; the results must agree field by field.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "stream/overlap_matcher.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor::testing {
namespace {

uint32_t wordAt(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

MismatchCount slowCount(const uint8_t* a, const uint8_t* b, uint32_t byteLength, uint16_t limit) {
  const uint32_t words = byteLength / 4;
  uint16_t mismatches = 0;
  for (uint32_t k = 0; k < words; ++k) {
    if (wordAt(a + 4 * k) != wordAt(b + 4 * k) && ++mismatches >= limit) {
      return {mismatches, static_cast<uint16_t>(k + 1)};
    }
  }
  return {mismatches, static_cast<uint16_t>(words)};
}

// The search: shifts 0, +4, -4, +8, ... each compared until the count
// reaches the best so far; the first exact one ends it. Then every shift
// where the reference lies whole (and the found one, where only its first
// word or its tail was compared) is an exact shift; several of them make
// the match ambiguous, keeping the one nearest `expected`.
OverlapMatch slowSearch(const uint8_t* reference, std::span<const uint8_t> block, uint16_t overlap,
                        uint16_t limit, int32_t expected) {
  OverlapMatch best{limit, limit, 0, false};
  if (block.size() < kBlockBytes) return best;
  overlap = std::min(overlap, kMaxOverlapSectors);
  if (overlap == 0) return best;
  best.searched = true;
  const uint8_t* buffer = block.data();
  const auto base = static_cast<int32_t>((overlap - 1) * kSectorBytes);
  const auto span = static_cast<int32_t>(overlap * kSectorBytes);
  auto consider = [&](MismatchCount c, int32_t x) {
    if ((c.mismatches < best.mismatches && c.compared > c.mismatches) ||
        (c.mismatches == best.mismatches && c.compared > best.length)) {
      best.mismatches = c.mismatches;
      best.length = c.compared;
      best.shift = static_cast<int16_t>(x);
      return best.mismatches == 0;
    }
    return false;
  };
  for (int32_t s = 0; s < span; s += 4) {
    if (consider(slowCount(reference, buffer + base + s, kSectorBytes, best.mismatches), s)) break;
    const MismatchCount c =
        s <= base ? slowCount(reference, buffer + base - s, kSectorBytes, best.mismatches)
                  : slowCount(reference + (s - base), buffer, static_cast<uint32_t>(span - s),
                              best.mismatches);
    if (consider(c, -s)) break;
  }
  if (!best.exact()) return best;
  std::vector<int32_t> exact;
  if (best.shift < -base) exact.push_back(best.shift);
  for (int32_t x = -base; x < span; x += 4) {
    const bool whole = std::memcmp(reference, buffer + base + x, kSectorBytes) == 0;
    const bool found = x == best.shift && wordAt(reference) == wordAt(buffer + base + x);
    if (whole || found) exact.push_back(x);
  }
  if (exact.size() < 2) return best;
  int32_t nearest = best.shift;
  for (int32_t x : exact) {
    if (std::abs(x - expected) < std::abs(nearest - expected)) nearest = x;
  }
  int32_t gap = INT32_MAX;
  for (int32_t x : exact) {
    if (x != nearest) gap = std::min(gap, std::abs(x - nearest));
  }
  best.ambiguous = true;
  best.shift = static_cast<int16_t>(nearest);
  best.otherExactDistance = static_cast<uint16_t>(gap);
  return best;
}

// What the stream reads from: words of one kind of content, long enough
// for a block read 13 sectors early or late round sector kFirstNew.
constexpr int32_t kSourceSectors = 72;
constexpr int32_t kFirstNew = 30;

enum class Content { silence, constant, periodic, periodicHead, twoValued, tone, music, noise };

struct Source {
  Content content = Content::music;
  uint32_t period = 0;  // frames, for the periodic kinds
  uint32_t phase = 0;   // frames the period is advanced by
};

// The Fibonacci word (0100101001001...): two values whose stretches end
// each other at many lengths, nested, as no simple period does.
bool fibonacciBit(uint32_t n) {
  static const std::string word = [] {
    std::string a = "0", b = "01";
    while (b.size() < 4096) {
      std::string next = b + a;
      a = std::move(b);
      b = std::move(next);
    }
    return b;
  }();
  return word[n % word.size()] == '1';
}

std::vector<uint8_t> makeSource(const Source& s) {
  std::vector<uint8_t> bytes(kSourceSectors * kSectorBytes);
  auto put = [&](std::size_t k, uint32_t value) { std::memcpy(bytes.data() + 4 * k, &value, 4); };
  for (std::size_t k = 0; k < bytes.size() / 4; ++k) {
    const uint32_t inPeriod = s.period == 0 ? 0 : static_cast<uint32_t>((k + s.phase) % s.period);
    switch (s.content) {
      case Content::silence: put(k, 0); break;
      case Content::constant: put(k, 0x01230456u); break;
      // Every frame of a period differs from the others.
      case Content::periodic: put(k, inPeriod * 2654435761u + 17u); break;
      // The first half of each period is one constant run.
      case Content::periodicHead:
        put(k, inPeriod < s.period / 2 ? 0x01230456u : inPeriod * 77u);
        break;
      // The Fibonacci word's first `period` letters, repeated.
      case Content::twoValued: put(k, fibonacciBit(inPeriod) ? 0x00050005u : 0xFFF0FFF0u); break;
      default: break;
    }
  }
  const auto kind = s.content == Content::tone    ? TrackKind::tone
                    : s.content == Content::music ? TrackKind::music
                                                  : TrackKind::noise;
  if (s.content == Content::tone || s.content == Content::music || s.content == Content::noise) {
    for (int32_t i = 0; i < kSourceSectors; ++i) {
      fillSyntheticSector(kind, 5, i, bytes.data() + i * kSectorBytes);
    }
  }
  return bytes;
}

std::string describe(const OverlapMatch& m) {
  return "shift " + std::to_string(m.shift) + " mismatches " + std::to_string(m.mismatches) +
         " length " + std::to_string(m.length) + " ambiguous " + std::to_string(m.ambiguous) +
         " distance " + std::to_string(m.otherExactDistance) + " searched " +
         std::to_string(m.searched);
}

void expectSame(const OverlapMatch& got, const OverlapMatch& want) {
  EXPECT_EQ(got.shift, want.shift);
  EXPECT_EQ(got.mismatches, want.mismatches);
  EXPECT_EQ(got.length, want.length);
  EXPECT_EQ(got.ambiguous, want.ambiguous);
  EXPECT_EQ(got.otherExactDistance, want.otherExactDistance);
  EXPECT_EQ(got.searched, want.searched);
  EXPECT_EQ(got.found(), want.found());
  EXPECT_EQ(got.exact(), want.exact());
  if (::testing::Test::HasFailure())
    ADD_FAILURE() << "got " << describe(got) << "; want " << describe(want);
}

// One search of the matcher and of the slow rule on the same block.
struct Case {
  uint16_t overlap;
  int32_t lateBytes;              // where the drive started against where it was sent
  std::vector<int32_t> damaged;   // frames of the block changed after the read (others: none)
  std::vector<uint32_t> changed;  // frames of the reference changed
};

void compare(const std::vector<uint8_t>& source, const Case& c, uint16_t limit, int32_t expected) {
  std::vector<uint8_t> block(kBlockBytes);
  std::memcpy(
      block.data(),
      source.data() + (kFirstNew - c.overlap) * static_cast<int32_t>(kSectorBytes) + c.lateBytes,
      kBlockBytes);
  for (int32_t f : c.damaged) {
    if (f >= 0 && f < static_cast<int32_t>(kBlockBytes / 4)) block[4 * f + 1] ^= 0x5A;
  }
  std::vector<uint8_t> reference(source.data() + (kFirstNew - 1) * kSectorBytes,
                                 source.data() + kFirstNew * kSectorBytes);
  for (uint32_t f : c.changed) reference[4 * f] ^= 0x33;

  OverlapMatcher matcher(limit);
  // The reference comes from the last sector of a block matched before.
  std::vector<uint8_t> before(kBlockBytes);
  std::memcpy(before.data() + (kBlockSectors - 1) * kSectorBytes, reference.data(), kSectorBytes);
  (void)matcher.match(before, 0);
  expectSame(matcher.search(block, c.overlap, expected),
             slowSearch(reference.data(), block, c.overlap, limit, expected));
}

// The block read at each shift that matters: exact, a frame off, a sector
// off, at the last shift where the reference lies whole in the buffer and
// the first where only its tail does, at the last one searched and beyond.
std::vector<int32_t> lates(uint16_t overlap) {
  const auto base = static_cast<int32_t>((overlap - 1) * kSectorBytes);
  const auto span = static_cast<int32_t>(overlap * kSectorBytes);
  std::vector<int32_t> at = {0, 4, -4, 8, -8, 588, -588, span - 4, -(span - 4), span, -span};
  if (base > 0) {
    for (int32_t x : {base, -base, base + 4, -(base + 4)}) at.push_back(x);
  }
  return at;
}

// Search limits and expected shifts: the limit tells only where nothing
// is exact, the expected shift only where several are.
struct LimitAndExpected {
  uint16_t limit;
  int32_t expected;
};
// Shifts are whole samples; an expected shift need not be: 2 lies as near
// 0 as 4.
constexpr LimitAndExpected kLimitsAndExpected[] = {{100, 0},  {100, 36},   {100, -700}, {100, 2},
                                                   {100, -6}, {100, 4701}, {1, 36},     {0, -700}};

class OverlapSearchOnContent : public ::testing::TestWithParam<Source> {};

TEST_P(OverlapSearchOnContent, AgreesWithTheSlowRuleAtEveryShift) {
  const Source& s = GetParam();
  const std::vector<uint8_t> source = makeSource(s);
  for (uint16_t overlap : {1, 2, 3, 13}) {
    // The widest overlap costs the slow rule most: its edges, fewer cases.
    const bool wide = overlap == kMaxOverlapSectors;
    for (int32_t late : lates(overlap)) {
      if (wide && std::abs(late) % kSectorBytes == 588) continue;
      // The frame of the block where the reference's copy starts.
      const int32_t copy = (overlap - 1) * static_cast<int32_t>(kSectorFrames) - late / 4;
      // Cleanly read; a frame damaged in the reference's copy; a few frames
      // damaged along the overlap; the reference itself differing.
      std::vector<Case> cases = {
          {overlap, late, {}, {}},
          {overlap, late, {3, copy + 5, copy + 587, 2000}, {}},
      };
      if (!wide) {
        cases.push_back({overlap, late, {copy + 100}, {}});
        cases.push_back({overlap, late, {}, {0}});
        cases.push_back({overlap, late, {}, {587}});
      }
      for (const Case& c : cases) {
        for (const auto [limit, expected] : kLimitsAndExpected) {
          if (wide && limit == 100 && expected != 36 && expected != -6) continue;
          SCOPED_TRACE(::testing::Message()
                       << "overlap " << overlap << " late " << late << " damaged "
                       << c.damaged.size() << " changed " << c.changed.size() << " limit " << limit
                       << " expected " << expected);
          compare(source, c, limit, expected);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

std::string contentName(const ::testing::TestParamInfo<Source>& info) {
  const char* const names[] = {"silence",   "constant", "periodic", "periodicHead",
                               "twoValued", "tone",     "music",    "noise"};
  const std::string name = names[static_cast<int>(info.param.content)];
  return info.param.period == 0 ? name : name + std::to_string(info.param.period);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, OverlapSearchOnContent,
    ::testing::Values(Source{Content::silence}, Source{Content::constant},
                      Source{Content::periodic, 2}, Source{Content::periodic, 3, 1},
                      Source{Content::periodic, 7, 3}, Source{Content::periodic, 100},
                      Source{Content::periodic, 293}, Source{Content::periodic, 588, 11},
                      Source{Content::periodic, 589, 5}, Source{Content::periodic, 1000},
                      Source{Content::periodicHead, 200, 12}, Source{Content::twoValued, 89},
                      Source{Content::twoValued, 610, 7}, Source{Content::twoValued, 1000},
                      Source{Content::tone}, Source{Content::music}, Source{Content::noise}),
    contentName);

// Random periods and damage: where a short cut could go wrong at a place
// the table does not name.
TEST(OverlapSearchReference, AgreesOnRandomPeriodsAndDamage) {
  std::mt19937 random(24);
  for (int round = 0; round < 400; ++round) {
    Source s{Content::periodic, 1 + static_cast<uint32_t>(random() % 700),
             static_cast<uint32_t>(random() % 700)};
    if (round % 5 == 0) s.content = Content::periodicHead;
    if (round % 5 == 1) s.content = Content::silence;
    if (round % 5 == 2) s.period = 1 + s.period % 3;
    if (round % 5 == 3) s.content = Content::twoValued;
    if (s.content == Content::periodicHead && s.period < 2) s.period = 2;
    const std::vector<uint8_t> source = makeSource(s);
    const auto overlap = static_cast<uint16_t>(1 + random() % 4);
    const auto span = static_cast<int32_t>(overlap * kSectorBytes);
    Case c{overlap, 4 * (static_cast<int32_t>(random() % (2 * span / 4 + 1)) - span / 4), {}, {}};
    // Damage where the search looks: the first 2 * overlap sectors.
    for (uint32_t n = random() % 6; n > 0; --n) {
      c.damaged.push_back(static_cast<int32_t>(random() % (2 * overlap * kSectorFrames)));
    }
    if (random() % 4 == 0) c.changed.push_back(random() % kSectorFrames);
    const uint16_t limit = std::array<uint16_t, 4>{100, 0, 1, 3}[random() % 4];
    const auto expected = static_cast<int32_t>(random() % (2 * span)) - span;
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << " period " << s.period << " phase " << s.phase
                 << " overlap " << overlap << " late " << c.lateBytes << " limit " << limit
                 << " expected " << expected);
    compare(source, c, limit, expected);
    if (::testing::Test::HasFailure()) return;
  }
}

// A tail found first, in the truncated backward range, and the whole
// reference further on, at a shift the search had not reached: both count.
TEST(OverlapSearchReference, AgreesWhereATailIsFoundBeforeAWholeCopy) {
  std::vector<uint8_t> noise(kBlockBytes);
  for (uint32_t i = 0; i < kBlockSectors; ++i) {
    fillSyntheticSector(TrackKind::noise, 1, static_cast<int32_t>(i),
                        noise.data() + i * kSectorBytes);
  }
  std::vector<uint8_t> reference(kSectorBytes);
  fillSyntheticSector(TrackKind::noise, 2, 0, reference.data());
  // Overlap 2: the tail from byte 648 of the reference at the buffer's
  // start is the shift -3000; the whole reference at +4000.
  std::vector<uint8_t> block = noise;
  std::memcpy(block.data(), reference.data() + 648, kSectorBytes - 648);
  std::memcpy(block.data() + kSectorBytes + 4000, reference.data(), kSectorBytes);
  for (uint16_t limit : {100, 0}) {
    for (int32_t expected : {0, 3000, -3000}) {
      SCOPED_TRACE(::testing::Message() << "limit " << limit << " expected " << expected);
      OverlapMatcher matcher(limit);
      std::vector<uint8_t> before(kBlockBytes);
      std::memcpy(before.data() + (kBlockSectors - 1) * kSectorBytes, reference.data(),
                  kSectorBytes);
      (void)matcher.match(before, 0);
      const OverlapMatch want = slowSearch(reference.data(), block, 2, limit, expected);
      expectSame(matcher.search(block, 2, expected), want);
      EXPECT_TRUE(want.ambiguous);
    }
  }
}

// Silence broken by clicks into stretches: copies in runs and alone, the
// found one alone or at a run's edge, others on either side of it. With
// overlap 2 the shift x lies at word (x + 2352) / 4 of the block.
TEST(OverlapSearchReference, AgreesOnSilenceBrokenIntoStretches) {
  const std::vector<std::vector<uint32_t>> clicks = {
      {687, 1276},        // +400 alone; runs below -1956 and above +2756
      {687, 1277},        // +400 and +404
      {686, 1276},        // a run ending at +400
      {1, 589, 1276},     // -2348 alone, +400 ... before a click
      {300, 889, 1478},   // runs of one copy: -1152, +1204
      {588, 1177, 1766},  // no run anywhere: nothing exact
  };
  for (const std::vector<uint32_t>& at : clicks) {
    std::vector<uint8_t> block(kBlockBytes, 0);
    for (uint32_t word : at) block[4 * word + 2] = 0x40;
    const std::vector<uint8_t> reference(kSectorBytes, 0);
    for (uint16_t limit : {100, 0}) {
      for (int32_t expected : {0, 2, 396, 402, -1956, -1958, 2756, 2758, -5000, 5000}) {
        SCOPED_TRACE(::testing::Message() << "clicks at " << at[0] << ", " << at[1] << " limit "
                                          << limit << " expected " << expected);
        OverlapMatcher matcher(limit);
        std::vector<uint8_t> before(kBlockBytes, 0);
        (void)matcher.match(before, 0);
        expectSame(matcher.search(block, 2, expected),
                   slowSearch(reference.data(), block, 2, limit, expected));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace pelkor::testing
