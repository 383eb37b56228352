#include "verify/checksums.h"

#include <zlib.h>

#include <algorithm>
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
  // zlib takes its length as uInt; feed large spans in pieces.
  constexpr std::size_t kPiece = std::numeric_limits<uInt>::max() / 2;
  uLong value = crc;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kPiece);
    value = ::crc32(value, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<uint32_t>(value);
}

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
  // The hot loop: whole samples straight from the caller's bytes.
  const uint8_t* p = bytes.data() + at;
  const std::size_t whole = (bytes.size() - at) / kSampleBytes;
  uint64_t position = static_cast<uint64_t>(samplesSeen_) + 1;
  uint32_t v1 = v1_;
  uint32_t v2 = v2_;
  for (std::size_t i = 0; i < whole; ++i, ++position, p += kSampleBytes) {
    if (position < counted_.first || position > counted_.last) continue;
    const uint64_t product = sampleWord(p) * position;
    v1 += static_cast<uint32_t>(product);
    v2 += static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
  }
  v1_ = v1;
  v2_ = v2;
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
