#pragma once
// The 44-byte RIFF/WAVE header: PCM, 44100 Hz, 16 bits, stereo.

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelkor {

struct WaveHeader {
  static constexpr std::size_t kBytes = 44;
  static constexpr std::size_t kRiffSizeOffset = 4;
  static constexpr std::size_t kDataSizeOffset = 40;

  std::array<uint8_t, kBytes> bytes{};

  // Fills every field for `audioBytes` of audio. The sizes use 32-bit
  // two's-complement arithmetic, so 0, odd and negative counts are written as
  // they come.
  void build(int32_t audioBytes);
};

}  // namespace pelkor
