#pragma once
// Scans of a buffer for the bytes of one sector at every 32-bit word: where
// its first word lies, and where the whole sector does. Audio that repeats
// (digital silence, a constant, a tone whose period is a few samples) holds
// a sector at many shifts; comparing each of them whole would read the
// sector once a shift, so there one pass over the buffer finds them all.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "cd/sizes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelkor {

inline uint32_t loadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Calls `hit(k)`, in rising order, for each k below `words` where the
// 32-bit word k of `words` words at `p` equals `word`, until a call
// returns false.
template <class Hit>
void forEachEqualWord(const uint8_t* p, uint32_t words, uint32_t word, Hit&& hit) {
  uint32_t k = 0;
#if defined(__SSE2__)
  constexpr uint32_t kGroupWords = 16;
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(word));
  auto equal = [&](const uint8_t* q) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), wanted);
  };
  for (; k + kGroupWords <= words; k += kGroupWords) {
    const uint8_t* q = p + 4 * k;
    const __m128i e0 = equal(q), e1 = equal(q + 16), e2 = equal(q + 32), e3 = equal(q + 48);
    // Each lane is 0 or -1, so saturating packs keep one byte per word, in order.
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3))));
    for (; mask != 0; mask &= mask - 1) {
      if (!hit(k + static_cast<uint32_t>(std::countr_zero(mask)))) return;
    }
  }
#endif
  for (; k < words; ++k) {
    if (loadWord(p + 4 * k) == word && !hit(k)) return;
  }
}

// The first word from k on, below `end`, that equals `word` (`equal`) or
// differs from it (!`equal`); `end` when there is none.
inline uint32_t skipWords(const uint8_t* p, uint32_t k, uint32_t end, uint32_t word, bool equal) {
#if defined(__SSE2__)
  constexpr uint32_t kQuadWords = 4;
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(word));
  // One bit per word of a quad that ends the skip.
  const uint32_t flip = equal ? 0xFu : 0u;
  for (; k + kQuadWords <= end; k += kQuadWords) {
    const __m128i e =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k)), wanted);
    const uint32_t stop = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(e))) ^ flip;
    if (stop != 0) return k + static_cast<uint32_t>(std::countr_zero(stop));
  }
#endif
  for (; k < end; ++k) {
    if ((loadWord(p + 4 * k) == word) != equal) return k;
  }
  return end;
}

// Calls `run(first, last)`, in rising order, for each run of positions k
// below `positions` where the kSectorBytes of `sector` lie whole at byte 4k
// of `text`, which holds 4 * (positions - 1) + kSectorBytes bytes. Runs of
// more than one position come only from a sector of one word repeated.
template <class Run>
void forEachCopyRun(const uint8_t* sector, const uint8_t* text, uint32_t positions, Run&& run) {
  if (positions == 0) return;
  constexpr uint32_t kWords = kSectorFrames;
  const uint32_t first = loadWord(sector);
  const uint32_t end = positions - 1 + kWords;
  if (skipWords(sector, 1, kWords, first, true) == kWords) {
    // Silence or a constant: a copy at every position of a long enough
    // stretch of that word.
    for (uint32_t k = skipWords(text, 0, end, first, false); k < end;) {
      const uint32_t stretchEnd = skipWords(text, k, end, first, true);
      if (stretchEnd - k >= kWords) run(k, stretchEnd - kWords);
      k = skipWords(text, stretchEnd, end, first, false);
    }
    return;
  }
  // Where the sector's first word is rare, the shifts that hold it are
  // compared whole: a copy costs a sector's comparison, most others differ
  // within a few bytes. Where the shifts are more than one in 64 words of
  // the text, one pass over the text costs less.
  constexpr uint32_t kMostShifts = 256;
  const uint32_t fewShifts = std::clamp<uint32_t>(end / 64, 32, kMostShifts);
  std::array<uint32_t, kMostShifts> shifts;
  uint32_t count = 0;
  forEachEqualWord(text, positions, first, [&](uint32_t k) {
    if (count == fewShifts) return false;
    shifts[count++] = k;
    return true;
  });
  if (count < fewShifts) {
    for (uint32_t i = 0; i < count; ++i) {
      if (std::memcmp(sector, text + 4 * shifts[i], kSectorBytes) == 0) run(shifts[i], shifts[i]);
    }
    return;
  }
  // Where it is common (a short period), Knuth-Morris-Pratt over words:
  // each word of the text is compared a bounded number of times, however
  // many copies lie there. border[i] is the length of the longest proper
  // prefix of the sector's first i + 1 words that ends them too.
  std::array<uint32_t, kWords> wanted;
  for (uint32_t i = 0; i < kWords; ++i) wanted[i] = loadWord(sector + 4 * i);
  std::array<uint16_t, kWords> border;
  border[0] = 0;
  for (uint32_t i = 1, j = 0; i < kWords; ++i) {
    while (j > 0 && wanted[i] != wanted[j]) j = border[j - 1];
    if (wanted[i] == wanted[j]) ++j;
    border[i] = static_cast<uint16_t>(j);
  }
  for (uint32_t t = 0, j = 0; t < end; ++t) {
    const uint32_t w = loadWord(text + 4 * t);
    while (j > 0 && w != wanted[j]) j = border[j - 1];
    if (w == wanted[j]) ++j;
    if (j == kWords) {
      run(t + 1 - kWords, t + 1 - kWords);
      j = border[kWords - 1];
    }
  }
}

}  // namespace pelkor
