#pragma once
// Measuring the drive's read cache at setup, without timing: a cached sector
// comes back as it was first delivered, a sector read again from the disc
// comes back where the head lands this time.

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/ccm_scheduler.h"
#include "stream/sector_reader.h"

namespace pelkor {

struct CacheProbeSite {
  // The disc's run of audio tracks, [audioStart, audioEnd) in HSG sectors;
  // the probes go to its end farthest from `streamStart`, so that the stream
  // reaches them last.
  int32_t audioStart = 0;
  int32_t audioEnd = 0;
  int32_t streamStart = 0;
  // One past the last sector the stream reads for its range; the fills keep
  // out of [streamStart, rangeEnd) where the run has room for them.
  int32_t rangeEnd = 0;
  // The stream's block buffers, and the overlap of its blocks.
  std::size_t buffers = 0;
  uint16_t overlapSectors = 0;
};

// Reads into `probe` (a block buffer) to find whether the drive lands off
// target and, when it does, how many sectors its cache serves again; returns
// the measure, the group that outruns it and where its fills go. A drive
// that reads exactly, or a run too short to probe, keeps the default group.
// When the probes may have left sectors the stream reads first in the cache,
// the measure says so and the caller turns the cache over with a fill.
[[nodiscard]] CacheMeasure measureCache(SectorReader& reader, std::span<uint8_t> probe,
                                        const CacheProbeSite& site);

}  // namespace pelkor
