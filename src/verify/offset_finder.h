#pragma once
// Finding the drive's read offset from a track that AccurateRip does not know
// at the position it was recorded: the track's window is slid over the
// recorded stream, sample by sample, until its v1 checksum meets one in the
// database.
//
// Only v1 can be slid cheaply: v1 = sum of k * x[w+k-1] over the counted
// positions k = lo..hi, all mod 2^32. With S = sum of the same samples,
//   V(w+1) = V(w) - lo*x[w+lo-1] + (hi+1)*x[w+hi] - (S(w) - x[w+lo-1] + x[w+hi])
//   S(w+1) = S(w) - x[w+lo-1] + x[w+hi]
// so each further shift costs O(1). v2 adds the high halves of the products,
// which do not slide. For entries that hold v2 sums, each entry's second
// checksum serves: the v1 sum of the track's sector 450 alone (k = 1..588
// over samples 450 * 588 on), slid the same way; a shift at which it meets
// one is then proven by the whole track's v1 and v2 there.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "verify/accuraterip.h"

namespace pelkor {

constexpr int kMaxOffsetShift_samples = 2940;  // 5 sectors either way

struct OffsetSearch {
  // Recorded audio held around the track (16-bit little-endian stereo);
  // samples outside it count as silence.
  std::span<const uint8_t> recorded;
  // Where the track starts in `recorded`, in samples; may lie outside it.
  int64_t trackStartSample = 0;
  uint32_t trackSamples = 0;
  bool isFirstTrack = false;
  bool isLastTrack = false;
  int maxShift_samples = kMaxOffsetShift_samples;
};

struct OffsetMatch {
  int shift_samples = 0;  // the track's audio lies this many samples later in the stream
  int confidence = 0;
};

// The shift in [-max, +max] at which the track's v1 or v2 checksum equals a
// database checksum (confidence above 0): the highest confidence first, then
// the smallest shift. nullopt when none matches or no sample is counted.
std::optional<OffsetMatch> findReadOffset(const OffsetSearch& search,
                                          std::span<const AccurateRipTrackEntry> database);

// "The drive's read offset looks like +s samples: rip again with --offset=+s."
std::string offsetAdvice(int shift_samples);

}  // namespace pelkor
