#pragma once
// The PCM of a RIFF WAVE file, as a CUE sheet's FILE ... WAVE line uses it:
// where the samples of the data chunk lie, checked to be CD audio (44100 Hz,
// 16 bits, 2 channels, integer PCM).

#include <cstdint>

#include "cd/result.h"
#include "discs/image_file.h"

namespace pelkor {

struct WavePcm {
  uint64_t dataOffset = 0;  // first byte of the samples in the file
  uint64_t dataBytes = 0;
};

// Fails when the file is no RIFF WAVE file, has no data chunk, or holds
// audio other than CD audio.
Result<WavePcm> findWavePcm(const ImageFile& file);

}  // namespace pelkor
