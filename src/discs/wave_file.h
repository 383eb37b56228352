#pragma once
// The PCM of a RIFF WAVE file, as a CUE sheet's FILE ... WAVE line uses it:
// where the samples of the data chunk lie, checked to be CD audio (44100 Hz,
// 16 bits, 2 channels, integer PCM).

#include <cstdint>
#include <string>

#include "discs/image_file.h"

namespace pelkor {

struct WavePcm {
  uint64_t dataOffset = 0;  // first byte of the samples in the file
  uint64_t dataBytes = 0;
};

// False with `reason` set when the file is no RIFF WAVE file, has no data
// chunk, or holds audio other than CD audio.
bool findWavePcm(const ImageFile& file, WavePcm& pcm, std::string& reason);

}  // namespace pelkor
