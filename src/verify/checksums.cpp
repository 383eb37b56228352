#include "verify/checksums.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <limits>

namespace pelkor {

CountedPositions accurateRipPositions(uint32_t totalSamples, bool isFirstTrack, bool isLastTrack) {
  CountedPositions counted;
  counted.first = isFirstTrack ? kFirstTrackSkip_samples + 1 : 1;
  counted.last = totalSamples;
  if (isLastTrack) {
    counted.last =
        totalSamples > kLastTrackSkip_samples ? totalSamples - kLastTrackSkip_samples : 0;
  }
  return counted;
}

uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> bytes) {
  // libdeflate folds with carry-less multiplication where the processor has it.
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

namespace {

// The sums over a run of samples of the low and the high halves of each
// word times its position.
struct ProductSums {
  uint32_t low = 0;
  uint32_t high = 0;
};

ProductSums productSumsScalar(const uint8_t* p, std::size_t samples, uint32_t position) {
  ProductSums sums;
  for (std::size_t i = 0; i < samples; ++i, ++position) {
    const uint64_t product = uint64_t{sampleWord(p + i * kSampleBytes)} * position;
    sums.low += static_cast<uint32_t>(product);
    sums.high += static_cast<uint32_t>(product >> 32);
  }
  return sums;
}

#if defined(__SSE2__)
// Four samples a step: the 64-bit products of the even and the odd lanes are
// added as 32-bit lanes, so each lane pair keeps the low and the high sum
// apart without a carry between them.
ProductSums productSums(const uint8_t* p, std::size_t samples, uint32_t position) {
  static_assert(std::endian::native == std::endian::little, "samples are loaded as words");
  const std::size_t steps = samples / 4;
  __m128i positions =
      _mm_add_epi32(_mm_set1_epi32(static_cast<int>(position)), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  __m128i sums = _mm_setzero_si128();
  for (std::size_t i = 0; i < steps; ++i) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 16));
    const __m128i even = _mm_mul_epu32(words, positions);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(words, 32), _mm_srli_epi64(positions, 32));
    sums = _mm_add_epi32(sums, _mm_add_epi32(even, odd));
    positions = _mm_add_epi32(positions, four);
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
  const ProductSums rest = productSumsScalar(p + steps * 16, samples - steps * 4,
                                             position + static_cast<uint32_t>(steps * 4));
  return {lanes[0] + lanes[2] + rest.low, lanes[1] + lanes[3] + rest.high};
}
#else
ProductSums productSums(const uint8_t* p, std::size_t samples, uint32_t position) {
  return productSumsScalar(p, samples, position);
}
#endif

}  // namespace

TrackChecksums::TrackChecksums(uint32_t totalSamples, bool isFirstTrack, bool isLastTrack)
    : totalSamples_(totalSamples),
      counted_(accurateRipPositions(totalSamples, isFirstTrack, isLastTrack)) {}

void TrackChecksums::addSample(uint32_t word) {
  const uint64_t position = static_cast<uint64_t>(samplesSeen_) + 1;
  ++samplesSeen_;
  if (position < counted_.first || position > counted_.last) return;
  const uint64_t product = word * position;
  v1_ += static_cast<uint32_t>(product);
  v2_ += static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
}

std::size_t TrackChecksums::add(std::span<const uint8_t> bytes) {
  const uint64_t leftBytes =
      static_cast<uint64_t>(totalSamples_ - samplesSeen_) * kSampleBytes - partialBytes_;
  if (bytes.size() > leftBytes) bytes = bytes.first(static_cast<std::size_t>(leftBytes));
  crc_ = crc32Update(crc_, bytes);

  std::size_t at = 0;
  if (partialBytes_ > 0) {
    at = std::min<std::size_t>(bytes.size(), kSampleBytes - partialBytes_);
    std::memcpy(partial_ + partialBytes_, bytes.data(), at);
    partialBytes_ += static_cast<uint32_t>(at);
    if (partialBytes_ == kSampleBytes) {
      addSample(sampleWord(partial_));
      partialBytes_ = 0;
    }
  }
  // The hot loop: whole samples straight from the caller's bytes, only
  // those AccurateRip counts.
  const uint8_t* p = bytes.data() + at;
  const std::size_t whole = (bytes.size() - at) / kSampleBytes;
  const uint64_t position = static_cast<uint64_t>(samplesSeen_) + 1;
  const uint64_t from = std::max(position, counted_.first);
  const uint64_t to = std::min(position + whole, counted_.last + 1);
  if (from < to) {
    const ProductSums sums =
        productSums(p + (from - position) * kSampleBytes, to - from, static_cast<uint32_t>(from));
    v1_ += sums.low;
    v2_ += sums.low + sums.high;
  }
  samplesSeen_ += static_cast<uint32_t>(whole);
  at += whole * kSampleBytes;

  // What is left is less than a sample; partial_ is empty again here unless
  // the bytes ran out while filling it above.
  const std::size_t rest = std::min<std::size_t>(bytes.size() - at, kSampleBytes - 1);
  if (rest > 0) {
    assert(partialBytes_ == 0);
    std::memcpy(partial_, bytes.data() + at, rest);
    partialBytes_ = static_cast<uint32_t>(rest);
  }
  return bytes.size();
}

std::string checksumText(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

}  // namespace pelkor
