// Pregaps found from a scripted Q sub-channel: where INDEX 00 begins, in a
// few reads, past frames that give no position.

#include "discs/gap_search.h"

#include <gtest/gtest.h>

#include <set>

namespace pelkor {
namespace {

TEST(GapSearch, FindsWhereEachTracksIndexZeroBegins) {
  struct Row {
    const char* name;
    int32_t firstStart;              // track 1's INDEX 01
    int32_t pregap;                  // track 2's, in sectors
    std::set<int32_t> silentFrames;  // sectors whose Q gives no position
    std::optional<int32_t> found;    // track 2's pregap start
    int maxReads;
  };
  const Row rows[] = {
      // The two sectors of the usual edge are asked first.
      {"no pregap", 0, 0, {}, std::nullopt, 3},
      {"one sector", 0, 1, {}, 4999, 6},
      {"two seconds", 0, 150, {}, 4850, 2},
      {"hidden track before track 1", 150, 150, {}, 4850, 2},
      {"less than two seconds", 0, 75, {}, 4925, 12},
      {"more than two seconds", 0, 300, {}, 4700, 16},
      {"frames of another mode beside the edge", 0, 150, {4849, 4851, 4937}, 4850, 24},
      // Its own frame says nothing: the next sector is the first known.
      {"a frame of another mode on the edge", 0, 150, {4850}, 4851, 24},
      // The widening goes on past a sector that gives no position.
      {"a frame of another mode before INDEX 01", 0, 40, {4999}, 4960, 16},
      {"a pregap of the whole track before", 0, 4999, {}, 1, 24},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DiscLayout disc;
    disc.firstTrack = 1;
    disc.lastTrack = 3;
    disc.tracks = {{}, {}, {}};
    disc.tracks[0].number = 1;
    disc.tracks[0].startLba = r.firstStart;
    disc.tracks[1].number = 2;
    disc.tracks[1].startLba = 5000;
    disc.tracks[2].number = 3;
    disc.tracks[2].startLba = 9000;
    disc.tracks[2].isAudio = false;  // a data track is not searched
    disc.leadOutLba = 12000;
    int reads = 0;
    const QReader q = [&](int32_t lba) -> std::optional<QPosition> {
      ++reads;
      if (r.silentFrames.contains(lba)) return std::nullopt;
      const uint8_t track = lba >= 9000 ? 3 : lba >= 5000 - r.pregap ? 2 : 1;
      return QPosition{track, static_cast<uint8_t>(lba >= 5000 || lba < 5000 - r.pregap)};
    };
    findPregaps(disc, q);
    EXPECT_EQ(disc.tracks[0].pregapLba,
              r.firstStart > 0 ? std::optional<int32_t>(0) : std::nullopt);
    EXPECT_EQ(disc.tracks[1].pregapLba, r.found);
    EXPECT_FALSE(disc.tracks[2].pregapLba.has_value());
    EXPECT_LE(reads, r.maxReads);
  }
}

}  // namespace
}  // namespace pelkor
