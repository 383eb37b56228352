// Finding one sector in a buffer by exact comparison, against the rule
// written the slow way: every shift in reach compared whole.

#include "stream/sector_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "cd/sizes.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor::testing {
namespace {

std::optional<int32_t> slowUniqueShift(const uint8_t* sector, std::span<const uint8_t> buffer,
                                       int32_t at, int32_t reach) {
  const int32_t step = static_cast<int32_t>(kFrameBytes);
  reach -= reach % step;
  std::optional<int32_t> found;
  for (int32_t x = -reach; x <= reach; x += step) {
    const int64_t from = int64_t{at} + x;
    if (from < 0 || from + static_cast<int64_t>(kSectorBytes) > static_cast<int64_t>(buffer.size()))
      continue;
    if (std::memcmp(buffer.data() + from, sector, kSectorBytes) != 0) continue;
    if (found) return std::nullopt;
    found = x;
  }
  return found;
}

// Three sectors of one kind of content, as a copy of a sector with one
// either side is read; `clicks` changes a few frames.
std::vector<uint8_t> threeSectors(TrackKind kind, const std::vector<uint32_t>& clicks) {
  std::vector<uint8_t> bytes(3 * kSectorBytes);
  for (int32_t i = 0; i < 3; ++i)
    fillSyntheticSector(kind, 3, 40 + i, bytes.data() + i * kSectorBytes);
  for (uint32_t frame : clicks) bytes[4 * frame + 3] ^= 0x21;
  return bytes;
}

TEST(UniqueShift, AgreesWithEveryShiftComparedWhole) {
  struct Content {
    TrackKind kind;
    std::vector<uint32_t> clicks;
  };
  const std::vector<Content> contents = {
      {TrackKind::music, {}},         {TrackKind::silence, {}},
      {TrackKind::tone, {}},          {TrackKind::noise, {}},
      {TrackKind::silence, {700}},    {TrackKind::silence, {600, 1189}},
      {TrackKind::tone, {300, 1000}}, {TrackKind::music, {588, 1200}},
  };
  const auto sector = static_cast<int32_t>(kSectorBytes);
  for (const Content& c : contents) {
    const std::vector<uint8_t> buffer = threeSectors(c.kind, c.clicks);
    // The middle sector, the same a few frames on, and one the buffer does
    // not hold; sought around the middle, near the edges, past them.
    std::vector<std::vector<uint8_t>> sought = {
        {buffer.begin() + sector, buffer.begin() + 2 * sector},
        {buffer.begin() + sector + 40, buffer.begin() + 2 * sector + 40},
        std::vector<uint8_t>(kSectorBytes, 0),
    };
    for (std::size_t s = 0; s < sought.size(); ++s) {
      for (int32_t at : {sector, sector + 2, 0, 2 * sector, 100, 3 * sector, -50}) {
        for (int32_t reach : {sector - 4, sector - 2, 0, 4, 7, 3 * sector, -4}) {
          SCOPED_TRACE(::testing::Message()
                       << "kind " << static_cast<int>(c.kind) << " clicks " << c.clicks.size()
                       << " sought " << s << " at " << at << " reach " << reach);
          EXPECT_EQ(uniqueShift(sought[s].data(), buffer, at, reach),
                    slowUniqueShift(sought[s].data(), buffer, at, reach));
        }
      }
    }
  }
}

// The sector sought is silence, and silence lies just outside the buffer
// at both ends: the shifts that would reach past its edges do not count.
TEST(UniqueShift, AShiftReachingPastTheBufferDoesNotCount) {
  const auto sector = static_cast<int32_t>(kSectorBytes);
  std::vector<uint8_t> outside(3 * kSectorBytes + 8, 0);
  const std::span<uint8_t> buffer = std::span<uint8_t>(outside).subspan(4, 3 * kSectorBytes);
  for (int32_t i = 0; i < 3; ++i) {
    fillSyntheticSector(TrackKind::noise, 1, i, buffer.data() + i * kSectorBytes);
  }
  std::memset(buffer.data(), 0, kSectorBytes - 2);
  std::memset(buffer.data() + 2 * kSectorBytes + 2, 0, kSectorBytes - 2);
  const std::vector<uint8_t> silence(kSectorBytes, 0);
  for (int32_t at : {2, 2 * sector - 2, 2 * sector + 2}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(uniqueShift(silence.data(), buffer, at, 4),
              slowUniqueShift(silence.data(), buffer, at, 4));
    EXPECT_EQ(uniqueShift(silence.data(), buffer, at, 4), std::nullopt);
  }
}

}  // namespace
}  // namespace pelkor::testing
