#pragma once
// The sizes of CD audio: a sector of 2352 bytes holds 588 stereo frames of
// two 16-bit little-endian samples; the stream reads blocks of 27 sectors.
// A "sample" in the checksums' and the read offset's sense is one stereo frame.

#include <cstddef>
#include <cstdint>

namespace pelkor {

inline constexpr std::size_t kSectorBytes = 2352;
inline constexpr std::size_t kFrameBytes = 4;  // one stereo frame: two 16-bit samples
inline constexpr std::size_t kSectorFrames = kSectorBytes / kFrameBytes;
inline constexpr std::size_t kBlockSectors = 27;
inline constexpr std::size_t kBlockBytes = kBlockSectors * kSectorBytes;

// The checksums' and the read offset's names for a stereo frame.
inline constexpr uint32_t kSampleBytes = kFrameBytes;
inline constexpr uint32_t kSectorSamples = kSectorFrames;

static_assert(kSectorFrames == 588);
static_assert(kBlockBytes == 63504);

}  // namespace pelkor
