#include "recorder/rip_plan.h"

#include <algorithm>

#include "cd/sizes.h"
#include "verify/disc_id.h"

namespace pelkor {

RipPlan planRip(const DiscLayout& disc, uint8_t firstTrack, uint64_t streamBytes,
                int32_t leadSectors) {
  RipPlan plan;
  const auto first = std::find_if(disc.tracks.begin(), disc.tracks.end(),
                                  [&](const TrackInfo& t) { return t.number == firstTrack; });
  if (first == disc.tracks.end()) {
    plan.totalBytes = streamBytes;
    return plan;
  }
  plan.startLba = first->startLba - leadSectors;
  const int32_t audioEnd = audioEndLba(disc);
  int lastAudio = -1;
  for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
    if (disc.tracks[i].isAudio) lastAudio = static_cast<int>(i);
  }

  const int64_t streamEndLba =
      plan.startLba + static_cast<int64_t>((streamBytes + kSectorBytes - 1) / kSectorBytes);
  if (leadSectors > 0) {
    PlannedTrack hidden;
    hidden.number = 0;
    hidden.startLba = plan.startLba;
    hidden.sectors = leadSectors;
    hidden.bytes = uint64_t(leadSectors) * kSectorBytes;
    plan.tracks.push_back(hidden);
    plan.hiddenTrack = true;
  }
  for (auto it = first; it != disc.tracks.end() && it->isAudio && it->startLba < streamEndLba;
       ++it) {
    PlannedTrack track;
    track.number = it->number;
    track.startLba = it->startLba;
    track.sectors = trackLength_sectors(disc, it->number);
    track.startByte = uint64_t(it->startLba - plan.startLba) * kSectorBytes;
    track.bytes = uint64_t(std::max(0, track.sectors)) * kSectorBytes;
    track.discPosition = static_cast<int>(it - disc.tracks.begin());
    track.firstOfDisc = it == disc.tracks.begin();
    track.lastAudioOfDisc = track.discPosition == lastAudio;
    if (it->pregapLba && *it->pregapLba < it->startLba && *it->pregapLba >= plan.startLba) {
      track.pregapSector = *it->pregapLba - plan.startLba;
    }
    track.info = &*it;
    plan.tracks.push_back(track);
  }
  // The stream never runs past the audio's end, and the recording holds no
  // more than the stream delivers.
  uint64_t planned = streamBytes;
  if (!plan.tracks.empty() && plan.tracks.back().lastAudioOfDisc && audioEnd > plan.startLba) {
    planned = std::min<uint64_t>(planned, uint64_t(audioEnd - plan.startLba) * kSectorBytes);
  }
  plan.totalBytes = planned;
  for (PlannedTrack& track : plan.tracks) {
    if (track.startByte >= planned) {
      track.bytes = 0;
    } else {
      track.bytes = std::min(track.bytes, planned - track.startByte);
    }
  }
  return plan;
}

}  // namespace pelkor
