#pragma once
// The peak level of a track: the largest magnitude of any 16-bit sample of
// either channel, 0 to 32768, fed as the audio streams past.

#include <cstdint>
#include <span>

namespace pelkor {

class PeakLevel {
 public:
  // Bytes of 16-bit little-endian samples, in any pieces.
  void add(std::span<const uint8_t> bytes);
  uint32_t peak() const { return peak_; }

 private:
  uint32_t peak_ = 0;
  int odd_ = -1;  // the low byte of a sample cut by the end of a piece
};

}  // namespace pelkor
