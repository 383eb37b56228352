#pragma once
// Where a drive's reads have landed, as the stream has seen them: each fresh
// landing in bytes against the stream's own frame, the place its recorded
// bytes are taken to lie. A drive that misses its target spreads its
// landings over a fixed window round it; once that window's edges have
// shown, copies of one region whose landings fill the window are placed by
// it exactly, however little their content tells.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "cd/sizes.h"

namespace pelkor {

// The middle of [low, high], rounded towards zero to a whole sample.
inline int32_t centreOf(int32_t low, int32_t high) {
  const int32_t centre = (low + high) / 2;
  return centre - centre % static_cast<int32_t>(kFrameBytes);
}

struct LandingWindow {
  int32_t low = 0;
  int32_t high = 0;
  uint32_t count = 0;
  // Copies that could not be placed at all: they landed further off than
  // a copy is searched, so the window is wider than it shows.
  uint32_t beyondReach = 0;
  // How often each landing came.
  std::map<int32_t, uint32_t> landings;

  void add(int32_t landing) {
    low = count == 0 ? landing : std::min(low, landing);
    high = count == 0 ? landing : std::max(high, landing);
    ++count;
    ++landings[landing];
  }
  int32_t spread() const { return high - low; }
  // So many landings that a wider edge would have shown (a chance below 1
  // in 2000 for landings spread evenly): eight for each position inside.
  bool complete() const {
    const auto positions = static_cast<uint32_t>(spread() / static_cast<int32_t>(kFrameBytes)) + 1;
    return beyondReach == 0 && count >= 8 * positions;
  }
  // The landing that came most often, and how often.
  std::pair<int32_t, uint32_t> mode() const {
    std::pair<int32_t, uint32_t> best{0, 0};
    for (const auto& [landing, times] : landings) {
      if (times > best.second) best = {landing, times};
    }
    return best;
  }
  // Where the drive's target lies in this frame, when the landings prove it:
  // a drive that lands right but now and then misses lands on its target
  // three times in four at least (over 16 copies, evenly spread landings
  // over three or more positions give that once in 10,000); one whose
  // landings spread evenly has its target in the middle of a complete
  // window, a whole sample: a window with its middle between two samples
  // still lacks one edge (which eight landings a position leave unseen
  // once in a thousand rips). Nothing when neither holds.
  std::optional<int32_t> target() const {
    constexpr uint32_t kModeCopies = 16;
    const auto [landing, times] = mode();
    const uint32_t all = count + beyondReach;
    if (all >= kModeCopies && 4 * times >= 3 * all) return landing;
    const bool wholeMiddle = (spread() / static_cast<int32_t>(kFrameBytes)) % 2 == 0;
    if (complete() && wholeMiddle) return centreOf(low, high);
    return std::nullopt;
  }
};

}  // namespace pelkor
