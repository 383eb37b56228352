// A family of drives unlike one another: landings spread evenly, on target
// but for rare, early or late misses, a drive that streams true between
// seeks, caches of what was delivered and caches that read ahead, misses far
// beyond the overlap. Over many seeds each rip is the disc's exact bytes
// from its first sample to its last, or the stream says it may not be;
// never a shifted, short or seamed recording passed as exact.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "discs/drive_model.h"
#include "stream/stream_rig.h"

namespace pelkor::testing {
namespace {

// Tracks 1 to 3 from the disc's first sector to its lead-out: the start
// and the end of the range are the disc's own edges.
const std::vector<SyntheticTrack> kDisc = {{300}, {500}, {300}};
constexpr int32_t kDiscSectors = 1100;

struct Drive {
  const char* name;
  DriveModelOptions model;
  // Seeds of kSeeds whose rip must be exact with no warning: all on a drive
  // whose landings copies can prove; fewer where the disc's edges or a
  // cache too large for this short disc leave some rips only warned of
  // (a floor, so that a loss shows).
  uint64_t exactSeeds;
};

DriveModelOptions drive(int32_t jitter, JitterKind kind = JitterKind::even, uint32_t cache = 0) {
  DriveModelOptions model;
  model.jitterFrames = jitter;
  model.jitterKind = kind;
  model.cacheSectors = cache;
  return model;
}

std::vector<Drive> family() {
  std::vector<Drive> drives = {
      {"exact", drive(0), 20},
      {"even 1", drive(1), 20},
      {"even 8", drive(8), 20},
      {"even 8, cache 27", drive(8, JitterKind::even, 27), 20},
      {"even 8, cache 1000", drive(8, JitterKind::even, 1000), 0},
      {"even 40", drive(40), 20},
      {"even 40, cache 27", drive(40, JitterKind::even, 27), 20},
      {"rare misses of 200", drive(200, JitterKind::rare), 20},
      {"early misses of 8", drive(8, JitterKind::early), 20},
      {"late misses of 8, cache 27", drive(8, JitterKind::late, 27), 18},
      {"misses of 2000", drive(2000), 0},
  };
  Drive streaming{"even 8, streams true", drive(8), 20};
  streaming.model.streaming = true;
  drives.push_back(streaming);
  Drive ahead{"even 8, reads 27 ahead", drive(8, JitterKind::even, 54), 19};
  ahead.model.readAheadSectors = 27;
  drives.push_back(ahead);
  Drive often{"early misses of 40 at 20 %", drive(40, JitterKind::early), 19};
  often.model.missPercent = 20;
  drives.push_back(often);
  return drives;
}

// Reads again of a failed request or an unmatched block, as a rip's default.
constexpr uint16_t kRetries = 5;

// Seeds per drive: enough to show a one-in-twenty fault in the test run;
// PELKOR_FAMILY_SEEDS=N soaks the family longer (bench/drive_family.sh),
// holding every rip to the rule and telling how many were exact.
constexpr uint64_t kSeeds = 20;

uint64_t seedsToRun() {
  const char* asked = std::getenv("PELKOR_FAMILY_SEEDS");
  const uint64_t seeds = asked != nullptr ? std::strtoull(asked, nullptr, 10) : 0;
  return seeds > 0 ? seeds : kSeeds;
}

TEST(DriveFamily, EveryRipIsExactOrSaysItMayNotBe) {
  const uint64_t seeds = seedsToRun();
  for (const Drive& d : family()) {
    uint64_t exact = 0;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE(std::string(d.name) + ", seed " + std::to_string(seed));
      DriveModelOptions model = d.model;
      model.seed = seed;
      StreamRig rig(kDisc, &model);
      rig.plan.retries = kRetries;
      ASSERT_TRUE(rig.open(1, 3));
      const std::vector<uint8_t> out = rig.recordAll();
      const StreamDamage damage = rig.stream().damage();
      const bool same = out == rig.sourceBytes(0, std::size_t{kDiscSectors} * kSectorBytes);
      exact += same && !damage.warned();
      // The one thing never allowed: other bytes than the disc's with no word.
      EXPECT_TRUE(same || damage.warned())
          << "a recording of " << out.size() << " bytes passed as exact";
    }
    // The floors hold for the test's own seeds; a soak tells its counts.
    if (seeds == kSeeds) {
      EXPECT_GE(exact, d.exactSeeds) << d.name;
    }
    std::printf("%-28s %2llu of %llu seeds exact\n", d.name, static_cast<unsigned long long>(exact),
                static_cast<unsigned long long>(seeds));
  }
}

}  // namespace
}  // namespace pelkor::testing
