#include "verify/peak_level.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelkor {
namespace {

uint32_t magnitude(uint8_t low, uint8_t high) {
  const auto sample = static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
  return static_cast<uint32_t>(std::abs(static_cast<int32_t>(sample)));
}

// The largest magnitude among `count` whole samples at `p`: the highest and
// the lowest sample, since -32768 has no 16-bit magnitude.
uint32_t peakOf(const uint8_t* p, std::size_t count) {
  std::size_t k = 0;
  int32_t high = 0;
  int32_t low = 0;
#if defined(__SSE2__)
  // x86 is little-endian: the samples load as they are.
  __m128i highs = _mm_setzero_si128();
  __m128i lows = _mm_setzero_si128();
  for (; k + 16 <= count; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * k + 16));
    highs = _mm_max_epi16(highs, _mm_max_epi16(a, b));
    lows = _mm_min_epi16(lows, _mm_min_epi16(a, b));
  }
  alignas(16) int16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), highs);
  for (int16_t lane : lanes) high = std::max<int32_t>(high, lane);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lows);
  for (int16_t lane : lanes) low = std::min<int32_t>(low, lane);
#endif
  uint32_t peak = static_cast<uint32_t>(std::max(high, -low));
  for (; k < count; ++k) peak = std::max(peak, magnitude(p[2 * k], p[2 * k + 1]));
  return peak;
}

}  // namespace

void PeakLevel::add(std::span<const uint8_t> bytes) {
  std::size_t at = 0;
  if (odd_ >= 0 && !bytes.empty()) {
    peak_ = std::max(peak_, magnitude(static_cast<uint8_t>(odd_), bytes[0]));
    odd_ = -1;
    at = 1;
  }
  const std::size_t samples = (bytes.size() - at) / 2;
  peak_ = std::max(peak_, peakOf(bytes.data() + at, samples));
  at += 2 * samples;
  if (at < bytes.size()) odd_ = bytes[at];
}

}  // namespace pelkor
