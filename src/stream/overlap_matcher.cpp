// Position-error correction: finding the previous block's last sector in the
// overlap of the new block, word by word.

#include "stream/overlap_matcher.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "stream/copy_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelkor {
namespace {

constexpr uint32_t kGroupWords = 16;
constexpr uint32_t kQuadWords = 4;

#if defined(__SSE2__)
__m128i quadEqual(const uint8_t* a, const uint8_t* b) {
  return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}
#endif

// One bit per differing 32-bit word of a group of 16, bit k for word k.
uint32_t groupMismatchMask(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
  const __m128i e0 = quadEqual(a, b), e1 = quadEqual(a + 16, b + 16);
  const __m128i e2 = quadEqual(a + 32, b + 32), e3 = quadEqual(a + 48, b + 48);
  // Each lane is 0 or -1, so saturating packs keep one byte per word, in order.
  const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(packed)) & 0xFFFFu;
#else
  uint32_t mask = 0;
  for (uint32_t k = 0; k < kGroupWords; ++k) {
    if (loadWord(a + 4 * k) != loadWord(b + 4 * k)) mask |= 1u << k;
  }
  return mask;
#endif
}

// Equal 32-bit words in `groups` groups of 16.
uint32_t equalWords(const uint8_t* a, const uint8_t* b, uint32_t groups) {
#if defined(__SSE2__)
  // An equal lane is -1: subtracting it counts one.
  __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
  for (uint32_t g = 0; g < groups; ++g, a += 64, b += 64) {
    even = _mm_sub_epi32(even, quadEqual(a, b));
    odd = _mm_sub_epi32(odd, quadEqual(a + 16, b + 16));
    even = _mm_sub_epi32(even, quadEqual(a + 32, b + 32));
    odd = _mm_sub_epi32(odd, quadEqual(a + 48, b + 48));
  }
  __m128i sum = _mm_add_epi32(even, odd);
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
#else
  uint32_t equal = 0;
  for (uint32_t k = 0; k < groups * kGroupWords; ++k) {
    equal += loadWord(a + 4 * k) == loadWord(b + 4 * k);
  }
  return equal;
#endif
}

// The same for a quad of 4 words.
uint32_t quadMismatchMask(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
  return ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(quadEqual(a, b)))) & 0xFu;
#else
  uint32_t mask = 0;
  for (uint32_t k = 0; k < kQuadWords; ++k) {
    if (loadWord(a + 4 * k) != loadWord(b + 4 * k)) mask |= 1u << k;
  }
  return mask;
#endif
}

// Position of the n-th (1-based) set bit of mask.
int nthSetBit(uint32_t mask, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) mask &= mask - 1;
  return std::countr_zero(mask);
}

}  // namespace

MismatchCount countMismatches(const uint8_t* a, const uint8_t* b, uint32_t byteLength,
                              uint16_t mismatchLimit) {
  const uint32_t words = byteLength / 4;
  uint32_t mismatches = 0;
  uint32_t k = 0;
  uint16_t compared = 0;
  // Many words at a time; the exact stopping word is looked for only in the
  // group where the count reaches the limit.
  auto reachesLimit = [&](uint32_t mask) {
    const auto inGroup = static_cast<uint32_t>(std::popcount(mask));
    if (mismatches + inGroup < mismatchLimit) {
      mismatches += inGroup;
      return false;
    }
    // A limit of 0 still stops at the first difference, with a count of 1.
    const uint32_t needed = mismatchLimit > mismatches ? mismatchLimit - mismatches : 1;
    compared = static_cast<uint16_t>(k + nthSetBit(mask, needed) + 1);
    mismatches += needed;
    return true;
  };
  auto stopped = [&] { return MismatchCount{static_cast<uint16_t>(mismatches), compared}; };
  while (k + kGroupWords <= words) {
    const uint32_t budget = mismatchLimit > mismatches ? mismatchLimit - mismatches : 0;
    if (budget > kGroupWords) {
      // These groups cannot reach the limit even if every word differs: count
      // them without looking for a stopping word.
      const uint32_t groups = std::min((words - k) / kGroupWords, (budget - 1) / kGroupWords);
      mismatches += groups * kGroupWords - equalWords(a + 4 * k, b + 4 * k, groups);
      k += groups * kGroupWords;
      continue;
    }
    const uint32_t mask = groupMismatchMask(a + 4 * k, b + 4 * k);
    if (mask != 0 && reachesLimit(mask)) return stopped();
    k += kGroupWords;
  }
  for (; k + kQuadWords <= words; k += kQuadWords) {
    const uint32_t mask = quadMismatchMask(a + 4 * k, b + 4 * k);
    if (mask != 0 && reachesLimit(mask)) return stopped();
  }
  for (; k < words; ++k) {
    const uint32_t mask = loadWord(a + 4 * k) != loadWord(b + 4 * k) ? 1u : 0u;
    if (mask != 0 && reachesLimit(mask)) return stopped();
  }
  return {static_cast<uint16_t>(mismatches), static_cast<uint16_t>(words)};
}

namespace {

// Whether the reference matches the whole sector at `x` bytes from `base`.
// Shifts where only its tail would lie in the buffer do not count: a short
// tail matches by chance too often to tell anything.
bool matchesWholly(const uint8_t* reference, const uint8_t* buffer, uint32_t base, int32_t x) {
  if (x < 0 && static_cast<uint32_t>(-x) > base) return false;
  // Only equality counts here, and almost every shift differs in its first
  // bytes: a plain comparison stops there.
  return std::memcmp(reference, buffer + base + x, kSectorBytes) == 0;
}

// The exact shifts of one search, fed in rising order: the one nearest the
// expected shift (the found one, unless another lies strictly nearer; the
// first of two as near), and how far the nearest other lies from it.
class ExactShifts {
 public:
  static constexpr auto kStep = static_cast<int32_t>(kFrameBytes);

  ExactShifts(int32_t found, int32_t expected) : nearest_(found), expected_(expected) {}

  void add(int32_t x) {
    ++count_;
    if (distance(x) < distance(nearest_)) {
      nearest_ = x;
      below_ = previous_;
      above_ = kNone;
    } else if (x < nearest_) {
      below_ = x;  // before the found shift itself came
    } else if (x > nearest_ && above_ == kNone) {
      above_ = x;
    }
    previous_ = x;
  }
  // The shifts low, low + kStep, ... high, as add() takes them one by one.
  void addRun(int32_t low, int32_t high) {
    if (low == high) return add(low);
    const int32_t steps = (high - low) / kStep;
    count_ += static_cast<uint32_t>(steps) + 1;
    // The run's shift nearest the expected one, the lower of two as near.
    const int64_t fromLow = int64_t{expected_} - low + kStep / 2 - 1;
    const int32_t nearestStep =
        fromLow <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(fromLow / kStep, steps));
    const int32_t candidate = low + nearestStep * kStep;
    if (distance(candidate) < distance(nearest_)) {
      nearest_ = candidate;
      below_ = candidate > low ? candidate - kStep : previous_;
      above_ = candidate < high ? candidate + kStep : kNone;
    } else {
      if (low < nearest_) below_ = std::min(high, low + (nearest_ - 1 - low) / kStep * kStep);
      if (high > nearest_ && above_ == kNone) {
        above_ = nearest_ < low ? low : low + ((nearest_ - low) / kStep + 1) * kStep;
      }
    }
    previous_ = high;
  }

  uint32_t count() const { return count_; }
  int32_t nearest() const { return nearest_; }
  // Bytes to the nearest other exact shift; only with one added besides it.
  int32_t otherDistance() const {
    int32_t gap = INT32_MAX;
    if (below_ != kNone) gap = nearest_ - below_;
    if (above_ != kNone) gap = std::min(gap, above_ - nearest_);
    return gap;
  }

 private:
  static constexpr int32_t kNone = INT32_MIN;
  int64_t distance(int32_t x) const { return std::abs(int64_t{x} - expected_); }

  int32_t nearest_;
  int32_t expected_;
  int32_t previous_ = kNone;
  int32_t below_ = kNone;  // the largest shift added below the nearest
  int32_t above_ = kNone;  // the smallest above it
  uint32_t count_ = 0;
};

}  // namespace

// An exact match was found; any other exact one makes the match ambiguous,
// and then the one nearest `expected` is kept: where the content cannot
// tell, the drive is taken to have landed where it was sent.
void OverlapMatcher::settleAmbiguity(const uint8_t* buffer, uint16_t overlap, int32_t expected,
                                     OverlapMatch& best) const {
  const uint32_t base = (overlap - 1u) * kSectorBytes;
  const auto span = static_cast<int32_t>(overlap * kSectorBytes);
  const uint8_t* reference = reference_.data();
  // The shifts from -base on, where the whole reference lies in the buffer;
  // the found one may lie before them (a tail matched).
  const auto lowest = -static_cast<int32_t>(base);
  // The found shift is one of the whole copies, or a tail before them.
  // (A limit of 0 that accepted no candidate leaves shift 0: then no copy
  // lies whole anywhere, and the match stays as it is.)
  ExactShifts exact(best.shift, expected);
  if (best.shift < lowest) exact.add(best.shift);
  auto shiftOf = [&](uint32_t k) { return lowest + static_cast<int32_t>(k * kFrameBytes); };
  forEachCopyRun(
      reference, buffer, (base + static_cast<uint32_t>(span)) / kFrameBytes,
      [&](uint32_t first, uint32_t last) { exact.addRun(shiftOf(first), shiftOf(last)); });
  if (exact.count() < 2) return;
  best.ambiguous = true;
  best.shift = static_cast<int16_t>(exact.nearest());
  best.otherExactDistance = static_cast<uint16_t>(exact.otherDistance());
}

OverlapMatch OverlapMatcher::match(std::span<const uint8_t> block, uint16_t overlap,
                                   uint16_t sectors, int32_t expected) {
  const OverlapMatch best = search(block, overlap, expected);
  keep(block, sectors);
  return best;
}

OverlapMatch OverlapMatcher::search(std::span<const uint8_t> block, uint16_t overlap,
                                    int32_t expected) const {
  OverlapMatch best{mismatchLimit_, mismatchLimit_, 0, false};
  if (block.size() < kBlockBytes) return best;
  const uint8_t* buffer = block.data();
  overlap = std::min(overlap, kMaxOverlapSectors);
  if (overlap == 0) return best;

  best.searched = true;
  // The previous block's last sector is this block's sector overlap - 1.
  const uint32_t base = (overlap - 1u) * kSectorBytes;
  const uint32_t span = overlap * static_cast<uint32_t>(kSectorBytes);
  const uint8_t* reference = reference_.data();
  // Accepts the candidate at shift x; true when it ends the search.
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
  for (uint32_t s = 0; s < span; s += kFrameBytes) {
    MismatchCount c = countMismatches(reference, buffer + base + s, kSectorBytes, best.mismatches);
    if (consider(c, static_cast<int32_t>(s))) break;
    if (s <= base) {
      c = countMismatches(reference, buffer + base - s, kSectorBytes, best.mismatches);
    } else {
      // The reference would start before the buffer: only its tail is compared.
      c = countMismatches(reference + (s - base), buffer, span - s, best.mismatches);
    }
    if (consider(c, -static_cast<int32_t>(s))) break;
  }
  if (best.exact()) settleAmbiguity(buffer, overlap, expected, best);
  return best;
}

void OverlapMatcher::keep(std::span<const uint8_t> block, uint16_t sectors) {
  if (block.size() < kBlockBytes) return;
  const uint16_t last = std::clamp<uint16_t>(sectors, 1, kBlockSectors) - 1u;
  std::memcpy(reference_.data(), block.data() + std::size_t{last} * kSectorBytes, kSectorBytes);
}

bool OverlapMatcher::matchesAt(std::span<const uint8_t> block, uint16_t overlap,
                               int32_t shift) const {
  overlap = std::min(overlap, kMaxOverlapSectors);
  if (block.size() < kBlockBytes || overlap == 0) return false;
  const uint32_t base = (overlap - 1u) * kSectorBytes;
  const auto span = static_cast<int32_t>(overlap * kSectorBytes);
  if (shift <= -span || shift >= span) return false;
  return matchesWholly(reference_.data(), block.data(), base, shift);
}

namespace {

// `value` right-aligned in `width` columns, as printf's %*d puts it: once
// a chunk, so without printf's parsing.
void appendRightAligned(std::string& to, int32_t value, std::size_t width) {
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < width) to.append(width - length, ' ');
  to.append(digits, length);
}

}  // namespace

std::string statusText(const OverlapMatch& last, uint16_t mismatchLimit, uint16_t errorCount) {
  std::string result;
  result.reserve(13);
  if (last.found()) {
    appendRightAligned(result, last.shift, 6);
  } else {
    result = last.length == mismatchLimit ? "undef." : "error!";
  }
  appendRightAligned(result, errorCount, 7);
  return result;
}

void OverlapTally::add(const OverlapMatch& match) {
  last_ = match;
  if (!match.searched) return;
  if (match.ambiguous) ++ambiguousBlocks_;
  if (match.mismatches != 0) {
    ++errorCount_;
    ++inexactBlocks_;
  }
  if (match.found() && std::abs(match.shift) > std::abs(largestShift_)) largestShift_ = match.shift;
}

}  // namespace pelkor
