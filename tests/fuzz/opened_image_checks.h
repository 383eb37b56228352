#pragma once
// What every opened disc image promises, whatever bytes it was made of:
// tracks 1 to 99 in order, each INDEX 01 after its pregap and before the
// lead-out, ISRCs of 12 letters and digits, reads inside the disc that
// succeed or name a reason, and reads outside it that fail. A broken promise
// aborts, which the fuzzer reports.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cd/sizes.h"
#include "discs/disc_source.h"

namespace pelkor::fuzzing {

inline void check(bool condition) {
  if (!condition) std::abort();
}

inline void checkOpenedImage(DiscSource& image) {
  const DiscLayout disc = *image.layout();
  check(!disc.tracks.empty() && disc.tracks.size() <= 99);
  check(disc.firstTrack >= 1 && disc.lastTrack <= 99);
  check(disc.lastTrack - disc.firstTrack + 1 == static_cast<int>(disc.tracks.size()));
  int32_t previous = -1;
  for (const TrackInfo& t : disc.tracks) {
    check(t.number >= 1 && t.number <= 99);
    check(t.startLba > previous && t.startLba < disc.leadOutLba);
    if (t.pregapLba) check(*t.pregapLba >= 0 && *t.pregapLba < t.startLba);
    check(t.isrc.empty() || t.isrc.size() == 12);
    for (char c : t.isrc) {
      check(std::isupper(static_cast<unsigned char>(c)) ||
            std::isdigit(static_cast<unsigned char>(c)));
    }
    previous = t.startLba;
  }
  // The disc's first sectors and the ones around each track start.
  std::vector<uint8_t> buffer(kBlockBytes);
  std::vector<int32_t> starts = {0};
  for (const TrackInfo& t : disc.tracks) starts.push_back(std::max(0, t.startLba - 3));
  for (int32_t lba : starts) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kBlockSectors, disc.leadOutLba - lba));
    const Result<void> r = image.readAudio(lba, n, buffer.data());
    check(r.ok() || !r.reason().empty());
  }
  check(!image.readAudio(disc.leadOutLba, 1, buffer.data()).ok());
}

}  // namespace pelkor::fuzzing
