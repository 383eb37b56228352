#include "stream/sector_search.h"

#include <cstring>

#include "cd/sizes.h"

namespace pelkor {

std::optional<int32_t> uniqueShift(const uint8_t* sector, std::span<const uint8_t> buffer,
                                   int32_t at, int32_t reach) {
  const auto size = static_cast<int64_t>(buffer.size());
  const int32_t step = static_cast<int32_t>(kFrameBytes);
  reach -= reach % step;
  std::optional<int32_t> found;
  for (int32_t x = -reach; x <= reach; x += step) {
    const int64_t from = int64_t{at} + x;
    if (from < 0 || from + static_cast<int64_t>(kSectorBytes) > size) continue;
    if (std::memcmp(buffer.data() + from, sector, kSectorBytes) != 0) continue;
    if (found) return std::nullopt;  // a second place: no position told
    found = x;
  }
  return found;
}

}  // namespace pelkor
