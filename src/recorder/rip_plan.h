#pragma once
// Where each track of the recording lies in the recorded stream: the stream
// runs from the first recorded track's INDEX 01 (or from the disc's start,
// with a hidden track before track 1) to the end of the last recorded track,
// and each track's span runs from its INDEX 01 to the next track's, so a
// pregap travels with the track before it.

#include <cstdint>
#include <optional>
#include <vector>

#include "cd/disc.h"

namespace pelkor {

struct PlannedTrack {
  uint8_t number = 0;  // 0 for the hidden audio before track 1
  int32_t startLba = 0;
  int32_t sectors = 0;
  uint64_t startByte = 0;  // in the recorded stream
  uint64_t bytes = 0;
  // INDEX 00, in sectors from the stream's start, where the track has a pregap.
  std::optional<int64_t> pregapSector;
  int discPosition = 0;  // index in the disc's tracks, data tracks counted
  bool firstOfDisc = false;
  bool lastAudioOfDisc = false;
  const TrackInfo* info = nullptr;  // the disc's entry; null for the hidden track
};

struct RipPlan {
  int32_t startLba = 0;
  uint64_t totalBytes = 0;
  std::vector<PlannedTrack> tracks;  // in stream order
  bool hiddenTrack = false;          // tracks[0] is track 00
};

// The plan for a stream that starts at `firstTrack`'s INDEX 01 (less
// `leadSectors` before it) and holds `streamBytes`: the tracks it covers, the
// last one cut where the audio ends (an Enhanced CD's audio session ends
// before its data track). `disc` must outlive the plan.
RipPlan planRip(const DiscLayout& disc, uint8_t firstTrack, uint64_t streamBytes,
                int32_t leadSectors);

}  // namespace pelkor
