// Position-error correction: finding the previous block's last sector in the
// overlap of the new block, word by word.

#include "stream/overlap_matcher.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelkor {
namespace {

constexpr uint32_t kGroupWords = 16;
constexpr uint32_t kQuadWords = 4;

uint32_t loadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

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

// Calls `hit(k)`, in rising order, for each k below `words` where the
// 32-bit word k of `words` words at `p` equals `word`.
template <class Hit>
void forEachEqualWord(const uint8_t* p, uint32_t words, uint32_t word, Hit&& hit) {
  uint32_t k = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(word));
  for (; k + kGroupWords <= words; k += kGroupWords) {
    const uint8_t* q = p + 4 * k;
    const __m128i e0 =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), wanted);
    const __m128i e1 =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16)), wanted);
    const __m128i e2 =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32)), wanted);
    const __m128i e3 =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 48)), wanted);
    // Each lane is 0 or -1, so saturating packs keep one byte per word, in order.
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3))));
    for (; mask != 0; mask &= mask - 1) hit(k + static_cast<uint32_t>(std::countr_zero(mask)));
  }
#endif
  for (; k < words; ++k) {
    if (loadWord(p + 4 * k) == word) hit(k);
  }
}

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
  std::vector<int32_t> exact;
  if (best.shift < lowest) exact.push_back(best.shift);
  // A shift whose first word differs cannot match: the words are scanned
  // for the reference's first, and only those shifts compared whole.
  forEachEqualWord(buffer, (base + static_cast<uint32_t>(span)) / kFrameBytes, loadWord(reference),
                   [&](uint32_t k) {
                     const int32_t x = lowest + static_cast<int32_t>(k * kFrameBytes);
                     if (x == best.shift || matchesWholly(reference, buffer, base, x)) {
                       exact.push_back(x);
                     }
                   });
  if (exact.size() < 2) return;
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
