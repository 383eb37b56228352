// Feeds arbitrary bytes to the AccurateRip answer parser as the answer for a
// disc of three tracks, and checks what it accepts: every entry is for that
// disc and the bytes re-encode to exactly the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "verify/accuraterip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  pelkor::AccurateRipDiscId disc;
  disc.trackCount = 3;
  disc.id1 = 0x866;
  disc.id2 = 0x1bbd;
  disc.freedbId = 0x0b000e03;
  // Most inputs would fail the header check at once; let the first bytes
  // choose the disc instead, so that the entry walk is reached.
  if (size >= 13) {
    disc.trackCount = data[0];
    disc.id1 = data[1] | data[2] << 8 | data[3] << 16 | uint32_t(data[4]) << 24;
    disc.id2 = data[5] | data[6] << 8 | data[7] << 16 | uint32_t(data[8]) << 24;
    disc.freedbId = data[9] | data[10] << 8 | data[11] << 16 | uint32_t(data[12]) << 24;
  }
  const std::span<const uint8_t> answer(data, size);
  auto entries = pelkor::parseAccurateRipAnswer(answer, disc);
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    if (entry.id1 != disc.id1 || entry.id2 != disc.id2 || entry.freedbId != disc.freedbId ||
        entry.tracks.size() != static_cast<std::size_t>(disc.trackCount)) {
      std::abort();
    }
  }
  const std::vector<uint8_t> again = pelkor::encodeAccurateRipAnswer(*entries);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
