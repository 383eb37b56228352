#include "cd/disc.h"

namespace pelkor {

const TrackInfo* lastAudioTrack(const DiscLayout& disc) {
  for (auto it = disc.tracks.rbegin(); it != disc.tracks.rend(); ++it) {
    if (it->isAudio) return &*it;
  }
  return nullptr;
}

const TrackInfo* trackOf(const DiscLayout& disc, uint8_t number) {
  for (const TrackInfo& track : disc.tracks) {
    if (track.number == number) return &track;
  }
  return nullptr;
}

int32_t audioEndLba(const DiscLayout& disc) {
  const TrackInfo* last = lastAudioTrack(disc);
  if (last == nullptr) return disc.leadOutLba;
  const std::size_t index = static_cast<std::size_t>(last - disc.tracks.data());
  if (index + 1 >= disc.tracks.size()) return disc.leadOutLba;
  const TrackInfo& next = disc.tracks[index + 1];
  // The next track's pregap is its own: data sectors after an audio track.
  const bool pregapKnown = next.pregapLba && *next.pregapLba < next.startLba;
  int32_t end = pregapKnown ? *next.pregapLba : next.startLba;
  if (next.session > last->session) {
    const int32_t gap = next.session == 2 ? kSecondSessionGap_sectors : kLaterSessionGap_sectors;
    end = pregapKnown ? *next.pregapLba - (gap - kSessionPregap_sectors) : next.startLba - gap;
  }
  // A table of contents too tight for the gap leaves the track empty rather
  // than negative.
  return end < last->startLba ? last->startLba : end;
}

int32_t trackLength_sectors(const DiscLayout& disc, uint8_t trackNumber) {
  const TrackInfo* last = lastAudioTrack(disc);
  for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
    const TrackInfo& track = disc.tracks[i];
    if (track.number != trackNumber) continue;
    if (!track.isAudio) return 0;
    const int32_t end = &track == last               ? audioEndLba(disc)
                        : i + 1 < disc.tracks.size() ? disc.tracks[i + 1].startLba
                                                     : disc.leadOutLba;
    return end > track.startLba ? end - track.startLba : 0;
  }
  return 0;
}

int audioTrackCount(const DiscLayout& disc) {
  int count = 0;
  for (const TrackInfo& track : disc.tracks) count += track.isAudio ? 1 : 0;
  return count;
}

bool fitsCdAddressing(const DiscLayout& disc) { return disc.leadOutLba <= kLastLeadOutLba; }

int32_t hiddenTrackSectors(const DiscLayout& disc) {
  if (disc.tracks.empty() || disc.tracks.front().number != 1 || !disc.tracks.front().isAudio) {
    return 0;
  }
  return disc.tracks.front().startLba > 0 ? disc.tracks.front().startLba : 0;
}

}  // namespace pelkor
