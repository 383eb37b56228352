#include "verify/offset_finder.h"

#include <cstdio>
#include <cstdlib>

#include "verify/checksums.h"

namespace pelkor {

std::optional<OffsetMatch> findReadOffset(const OffsetSearch& search,
                                          std::span<const AccurateRipTrackEntry> database) {
  const CountedPositions counted =
      accurateRipPositions(search.trackSamples, search.isFirstTrack, search.isLastTrack);
  if (counted.first > counted.last || search.maxShift_samples < 0) return std::nullopt;

  const int64_t available = static_cast<int64_t>(search.recorded.size() / kSampleBytes);
  const uint8_t* bytes = search.recorded.data();
  auto x = [&](int64_t index) -> uint32_t {
    return index >= 0 && index < available ? sampleWord(bytes + index * kSampleBytes) : 0;
  };

  const auto lo = static_cast<uint32_t>(counted.first);
  const auto hi = static_cast<uint32_t>(counted.last);
  int64_t w = search.trackStartSample - search.maxShift_samples;
  uint32_t v = 0;
  uint32_t s = 0;
  for (uint64_t k = counted.first; k <= counted.last; ++k) {
    const uint32_t sample = x(w + static_cast<int64_t>(k) - 1);
    v += sample * static_cast<uint32_t>(k);
    s += sample;
  }

  std::optional<OffsetMatch> best;
  for (int shift = -search.maxShift_samples;; ++shift, ++w) {
    for (const AccurateRipTrackEntry& entry : database) {
      if (entry.confidence == 0 || entry.checksum != v) continue;
      if (!best || entry.confidence > best->confidence ||
          (entry.confidence == best->confidence &&
           std::abs(shift) < std::abs(best->shift_samples))) {
        best = OffsetMatch{shift, entry.confidence};
      }
    }
    if (shift == search.maxShift_samples) break;
    const uint32_t out = x(w + lo - 1);
    const uint32_t in = x(w + hi);
    v = v - lo * out + (hi + 1) * in - (s - out + in);
    s = s - out + in;
  }
  return best;
}

std::string offsetAdvice(int shift_samples) {
  char text[128];
  std::snprintf(text, sizeof text,
                "The drive's read offset looks like %+d samples: rip again with --offset=%+d.",
                shift_samples, shift_samples);
  return text;
}

}  // namespace pelkor
