#pragma once
// Where a drive's reads have landed, as the stream has seen them: each fresh
// landing in bytes against the stream's own frame, the place its recorded
// bytes are taken to lie. A drive that misses its target spreads its
// landings over a fixed window round it; once that window's edges have
// shown, copies of one region whose landings fill the window are placed by
// it exactly, however little their content tells.

#include <algorithm>
#include <cstdint>

#include "cd/sizes.h"

namespace pelkor {

struct LandingWindow {
  int32_t low = 0;
  int32_t high = 0;
  uint32_t count = 0;

  void add(int32_t landing) {
    low = count == 0 ? landing : std::min(low, landing);
    high = count == 0 ? landing : std::max(high, landing);
    ++count;
  }
  int32_t spread() const { return high - low; }
  // So many landings that a wider edge would have shown (a chance below 1
  // in 2000 for landings spread evenly): eight for each position inside.
  bool complete() const {
    const auto positions = static_cast<uint32_t>(spread() / static_cast<int32_t>(kFrameBytes)) + 1;
    return count >= 8 * positions;
  }
};

}  // namespace pelkor
