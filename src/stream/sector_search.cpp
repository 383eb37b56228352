#include "stream/sector_search.h"

#include <algorithm>
#include <cstring>

#include "cd/sizes.h"
#include "stream/copy_scan.h"

namespace pelkor {

std::optional<int32_t> uniqueShift(const uint8_t* sector, std::span<const uint8_t> buffer,
                                   int32_t at, int32_t reach) {
  const auto step = static_cast<int64_t>(kFrameBytes);
  const int64_t reachBytes = reach - reach % step;
  if (reachBytes < 0) return std::nullopt;
  // The shifts -reach, -reach + 4, ... reach where the whole sector lies in
  // the buffer: from the first that starts in it to the last that ends in it.
  const int64_t lowest = int64_t{at} - reachBytes;
  const int64_t lastStart =
      static_cast<int64_t>(buffer.size()) - static_cast<int64_t>(kSectorBytes);
  const int64_t first = lowest >= 0 ? 0 : (-lowest + step - 1) / step;
  const int64_t last = std::min(2 * reachBytes, lastStart - lowest) / step;
  if (lastStart < lowest || first > last) return std::nullopt;
  const uint8_t* from = buffer.data() + lowest + first * step;
  // Only a shift that holds the sector's first word can hold it whole.
  std::optional<int32_t> found;
  bool twice = false;
  forEachEqualWord(from, static_cast<uint32_t>(last - first + 1), loadWord(sector),
                   [&](uint32_t k) {
                     if (std::memcmp(from + k * step, sector, kSectorBytes) != 0) return true;
                     if (found) {
                       twice = true;  // a second place: no position told
                       return false;
                     }
                     found = static_cast<int32_t>(-reachBytes + (first + k) * step);
                     return true;
                   });
  if (twice) return std::nullopt;
  return found;
}

}  // namespace pelkor
