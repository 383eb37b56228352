#include "verify/peak_level.h"

#include <algorithm>
#include <cstdlib>

namespace pelkor {
namespace {

uint32_t magnitude(uint8_t low, uint8_t high) {
  const auto sample = static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
  return static_cast<uint32_t>(std::abs(static_cast<int32_t>(sample)));
}

}  // namespace

void PeakLevel::add(std::span<const uint8_t> bytes) {
  std::size_t at = 0;
  if (odd_ >= 0 && !bytes.empty()) {
    peak_ = std::max(peak_, magnitude(static_cast<uint8_t>(odd_), bytes[0]));
    odd_ = -1;
    at = 1;
  }
  uint32_t peak = peak_;
  for (; at + 1 < bytes.size(); at += 2) peak = std::max(peak, magnitude(bytes[at], bytes[at + 1]));
  peak_ = peak;
  if (at < bytes.size()) odd_ = bytes[at];
}

}  // namespace pelkor
