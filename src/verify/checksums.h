#pragma once
// The checksums of one track's audio, accumulated while the recording streams
// past, so the file is never read a second time: the CRC-32 of its bytes and
// AccurateRip v1 and v2.
//
// AccurateRip takes each stereo sample as one 32-bit little-endian word (left
// in the low half) times its 1-based position in the track; v1 sums the low
// 32 bits of each product, v2 the low and the high 32 bits. The disc's first
// track leaves out its first 5 sectors less one sample, the disc's last audio
// track its last 5 sectors, where drives cannot read alike.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cd/sizes.h"

namespace pelkor {

constexpr uint32_t kFirstTrackSkip_samples = 5 * kSectorSamples - 1;
constexpr uint32_t kLastTrackSkip_samples = 5 * kSectorSamples;

// The range of 1-based positions that AccurateRip counts in a track of
// `totalSamples`; empty (first > last) when the track is too short.
struct CountedPositions {
  uint64_t first = 1;
  uint64_t last = 0;
};
CountedPositions accurateRipPositions(uint32_t totalSamples, bool isFirstTrack, bool isLastTrack);

// One 32-bit AccurateRip word from 4 bytes of little-endian stereo audio.
inline uint32_t sampleWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class TrackChecksums {
 public:
  TrackChecksums(uint32_t totalSamples, bool isFirstTrack, bool isLastTrack);

  // Feeds the next bytes of the track, in any pieces (a sample may straddle
  // two calls). Takes at most what is left of the track and returns how many
  // bytes it took, so a caller can hand the rest of a piece to the next track.
  std::size_t add(std::span<const uint8_t> bytes);

  // True once every byte of the track has been fed.
  bool complete() const { return samplesSeen_ == totalSamples_; }
  uint32_t totalSamples() const { return totalSamples_; }
  uint32_t samplesSeen() const { return samplesSeen_; }

  uint32_t crc32() const { return crc_; }
  uint32_t arV1() const { return v1_; }
  uint32_t arV2() const { return v2_; }

 private:
  void addSample(uint32_t word);

  uint32_t totalSamples_;
  CountedPositions counted_;
  uint32_t samplesSeen_ = 0;
  uint8_t partial_[kSampleBytes] = {};
  uint32_t partialBytes_ = 0;
  uint32_t crc_ = 0;
  uint32_t v1_ = 0;
  uint32_t v2_ = 0;
};

// The standard CRC-32 (the polynomial of zlib and PNG) over bytes, continued
// from `crc` (0 to start).
uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> bytes);

// Eight upper-case hexadecimal digits, as checksums are shown and tagged.
std::string checksumText(uint32_t value);

}  // namespace pelkor
