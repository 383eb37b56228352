#include "verify/offset_finder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "verify/checksums.h"

namespace pelkor {
namespace {

constexpr uint32_t kFrame450Sample = 450 * kSectorSamples;
// Shifts at which a sector-450 checksum meets an entry, proven in full at most.
constexpr std::size_t kMaxProofs = 16;

// The recording's samples, silence outside it.
struct Samples {
  std::span<const uint8_t> bytes;
  uint32_t operator()(int64_t index) const {
    const auto available = static_cast<int64_t>(bytes.size() / kSampleBytes);
    return index >= 0 && index < available ? sampleWord(bytes.data() + index * kSampleBytes) : 0;
  }
};

void keepBest(std::optional<OffsetMatch>& best, int shift, int confidence) {
  if (!best || confidence > best->confidence ||
      (confidence == best->confidence && std::abs(shift) < std::abs(best->shift_samples))) {
    best = OffsetMatch{shift, confidence};
  }
}

// Calls found(shift, v) for every shift in [-max, max] with the v1 sum of
// positions [lo, hi] of the window that starts at start + shift.
template <typename Found>
void slideV1(const Samples& x, int64_t start, uint64_t lo, uint64_t hi, int max, Found found) {
  int64_t w = start - max;
  uint32_t v = 0;
  uint32_t s = 0;
  for (uint64_t k = lo; k <= hi; ++k) {
    const uint32_t sample = x(w + static_cast<int64_t>(k) - 1);
    v += sample * static_cast<uint32_t>(k);
    s += sample;
  }
  const auto l = static_cast<uint32_t>(lo);
  const auto h = static_cast<uint32_t>(hi);
  for (int shift = -max;; ++shift, ++w) {
    found(shift, v);
    if (shift == max) break;
    const uint32_t out = x(w + l - 1);
    const uint32_t in = x(w + h);
    v = v - l * out + (h + 1) * in - (s - out + in);
    s = s - out + in;
  }
}

// The track's v1 and v2 sums with its window at start + shift.
std::pair<uint32_t, uint32_t> sumsAt(const Samples& x, const OffsetSearch& search, int shift) {
  std::vector<uint8_t> window(std::size_t{search.trackSamples} * kSampleBytes);
  const int64_t from = search.trackStartSample + shift;
  for (uint32_t i = 0; i < search.trackSamples; ++i) {
    const uint32_t word = x(from + i);
    for (uint32_t b = 0; b < kSampleBytes; ++b) {
      window[std::size_t{i} * kSampleBytes + b] = static_cast<uint8_t>(word >> (8 * b));
    }
  }
  TrackChecksums sums(search.trackSamples, search.isFirstTrack, search.isLastTrack);
  sums.add(window);
  return {sums.arV1(), sums.arV2()};
}

// Entries that hold v2 sums: found through their sector-450 checksums.
void findThroughFrame450(const Samples& x, const OffsetSearch& search,
                         std::span<const AccurateRipTrackEntry> database,
                         std::optional<OffsetMatch>& best) {
  if (search.trackSamples < kFrame450Sample + kSectorSamples) return;
  std::vector<int> shifts;
  slideV1(x, search.trackStartSample + kFrame450Sample, 1, kSectorSamples, search.maxShift_samples,
          [&](int shift, uint32_t v) {
            for (const AccurateRipTrackEntry& entry : database) {
              if (entry.confidence > 0 && entry.frame450Checksum == v &&
                  shifts.size() < kMaxProofs &&
                  std::find(shifts.begin(), shifts.end(), shift) == shifts.end()) {
                shifts.push_back(shift);
              }
            }
          });
  for (int shift : shifts) {
    const auto [v1, v2] = sumsAt(x, search, shift);
    for (const AccurateRipTrackEntry& entry : database) {
      if (entry.confidence > 0 && (entry.checksum == v1 || entry.checksum == v2)) {
        keepBest(best, shift, entry.confidence);
      }
    }
  }
}

}  // namespace

std::optional<OffsetMatch> findReadOffset(const OffsetSearch& search,
                                          std::span<const AccurateRipTrackEntry> database) {
  const CountedPositions counted =
      accurateRipPositions(search.trackSamples, search.isFirstTrack, search.isLastTrack);
  if (counted.first > counted.last || search.maxShift_samples < 0) return std::nullopt;
  const Samples x{search.recorded};
  std::optional<OffsetMatch> best;
  slideV1(x, search.trackStartSample, counted.first, counted.last, search.maxShift_samples,
          [&](int shift, uint32_t v) {
            for (const AccurateRipTrackEntry& entry : database) {
              if (entry.confidence > 0 && entry.checksum == v) {
                keepBest(best, shift, entry.confidence);
              }
            }
          });
  findThroughFrame450(x, search, database, best);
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
