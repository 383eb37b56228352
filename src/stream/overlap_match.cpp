// Position-error correction: finding the previous block's last sector in the
// overlap of the new block, word by word.

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stream/cd_stream.h"

namespace pelkor {
namespace {

constexpr std::size_t kGroupWords = 16;

uint32_t loadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// One bit per differing 32-bit word of a group of 16, bit k for word k.
uint32_t groupMismatchMask(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
  uint32_t equal = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * q));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * q));
    equal |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y))))
             << (4 * q);
  }
  return ~equal & 0xFFFFu;
#else
  uint32_t mask = 0;
  for (std::size_t k = 0; k < kGroupWords; ++k) {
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

uint16_t CdStream::countMismatches(const uint8_t* a, const uint8_t* b, uint32_t byteLength,
                                   uint16_t mismatchLimit) {
  const uint32_t words = byteLength / 4;
  uint32_t mismatches = 0;
  uint32_t k = 0;
  // Whole groups at a time; the exact stopping word is looked for only in the
  // group where the count reaches the limit.
  for (; k + kGroupWords <= words; k += kGroupWords) {
    const uint32_t mask = groupMismatchMask(a + 4 * k, b + 4 * k);
    if (mask == 0) continue;
    const auto inGroup = static_cast<uint32_t>(std::popcount(mask));
    if (mismatches + inGroup >= mismatchLimit) {
      // A limit of 0 (or one already reached) still stops at the first difference.
      const uint32_t needed = mismatchLimit > mismatches ? mismatchLimit - mismatches : 1;
      comparedLength = static_cast<uint16_t>(k + nthSetBit(mask, needed) + 1);
      return static_cast<uint16_t>(mismatches + needed);
    }
    mismatches += inGroup;
  }
  for (; k < words; ++k) {
    if (loadWord(a + 4 * k) != loadWord(b + 4 * k)) {
      ++mismatches;
      if (mismatches >= mismatchLimit) {
        comparedLength = static_cast<uint16_t>(k + 1);
        return static_cast<uint16_t>(mismatches);
      }
    }
  }
  comparedLength = static_cast<uint16_t>(words);
  return static_cast<uint16_t>(mismatches);
}

void CdStream::matchOverlap(std::size_t slot, uint16_t overlap) {
  const uint16_t depth = settings_.POSERRORTESTDEPTH;
  bestMismatch = depth;
  bestLength = depth;
  bestOffset = 0;
  uint8_t* buffer = slotBytes(slot);
  if (buffer == nullptr) return;
  overlap = std::min(overlap, kMaxOverlapSectors);

  if (overlap > 0) {
    // The previous block's last sector is this block's sector overlap - 1.
    const uint32_t base = (overlap - 1u) * kSectorBytes;
    const uint32_t span = overlap * static_cast<uint32_t>(kSectorBytes);
    const uint8_t* reference = referenceSector.data();
    // Accepts the candidate at shift x; true when it ends the search.
    auto consider = [&](uint16_t m, int32_t x) {
      const uint16_t w = comparedLength;
      if ((m < bestMismatch && w > m) || (m == bestMismatch && w > bestLength)) {
        bestMismatch = m;
        bestLength = w;
        bestOffset = static_cast<int16_t>(x);
        return bestMismatch == 0;
      }
      return false;
    };
    for (uint32_t s = 0; s < span; s += kFrameBytes) {
      uint16_t m = countMismatches(reference, buffer + base + s, kSectorBytes, bestMismatch);
      if (consider(m, static_cast<int32_t>(s))) break;
      if (s <= base) {
        m = countMismatches(reference, buffer + base - s, kSectorBytes, bestMismatch);
      } else {
        // The reference would start before the buffer: only its tail is compared.
        m = countMismatches(reference + (s - base), buffer, span - s, bestMismatch);
      }
      if (consider(m, -static_cast<int32_t>(s))) break;
    }
    if (bestMismatch != 0) ++errorCount;
  }

  std::memcpy(referenceSector.data(), buffer + (kBlockSectors - 1) * kSectorBytes, kSectorBytes);
}

}  // namespace pelkor
