#pragma once
// What the virtual drive holds and how its hardware misbehaves, from
// PELKOR_VDRIVE_DISC: PATH[,OPTION=VALUE...], PATH any disc source Pelkor
// reads (a CUE sheet, a cdrdao TOC, an NRG image). Every fault is drawn from
// the seed, so the same options give the same run.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelkor::vdrive {

inline constexpr const char* kDeviceVariable = "PELKOR_VDRIVE";
inline constexpr const char* kDiscVariable = "PELKOR_VDRIVE_DISC";
inline constexpr const char* kReportVariable = "PELKOR_VDRIVE_REPORT";
inline constexpr const char* kTraceVariable = "PELKOR_VDRIVE_TRACE";

// Inclusive LBA ranges.
using SectorRanges = std::vector<std::pair<int32_t, int32_t>>;

bool inRanges(const SectorRanges& ranges, int32_t lba);

struct VdriveOptions {
  std::string discPath;          // empty: the tray holds no disc
  int32_t offsetSamples = 0;     // offset=N: a read of LBA x starts N samples before x
  int32_t jitterSamples = 0;     // jitter=N: a read after a seek lands d in -N..N samples off
  uint32_t cacheSectors = 0;     // cache=N: sectors kept as first delivered
  int64_t prefetchSectors = -1;  // prefetch=N: read ahead after a disc read; -1: half the cache
  uint64_t seed = 1;             // seed=S
  SectorRanges bad;              // bad=A-B+C: never readable
  SectorRanges flaky;            // flaky=A-B+C: unreadable with a probability on each read
  uint32_t flakyPercent = 50;    // flakyrate=P: that probability in percent
  bool noDisc = false;           // nodisc=1
  bool noRawSubchannel = false;  // norawsub=1: READ CD refuses raw P-W sub-channel
  bool trayOpen = false;         // tray=open
  uint32_t mediaChanges = 0;     // changed=N: unit attentions for a changed medium
  uint32_t maxSpeed = 48;        // speed=N: CAV speed at the outer edge, in multiples of 1x
  std::string vendor = "PELKOR";
  std::string model = "VIRTUAL CD-ROM";
  std::string revision = "1.0";
};

// Parses PATH[,OPTION=VALUE...]; false with `reason` set on a bad option.
[[nodiscard]] bool parseVdriveDisc(std::string_view text, VdriveOptions& options,
                                   std::string& reason);

}  // namespace pelkor::vdrive
