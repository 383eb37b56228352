#include "cd/red_book.h"
#include "cdrom/cd_device.h"
#include "dos/device_request.h"

namespace pelkor {
namespace {

bool isTrackNumber(int track) { return track >= kMinTrack && track <= kMaxTrack; }

bool isDataTrack(const AudioTrackInfo& info) {
  return (info.control & control::kTrackControlData) != 0;
}

}  // namespace

// One pass over the disc: every answer is kept, so that nothing is asked twice.
void CdDevice::findAudioTracks() {
  disc_.hasAudio = false;
  lastAnswers_ = DiscLayout{};
  const AudioDiskInfo info = audioDiskInfo();
  if (failed()) return;
  // A driver that names tracks outside 1 to 99 gives no table to trust.
  if (!isTrackNumber(info.lowestTrack) || !isTrackNumber(info.highestTrack)) return;
  lastAnswers_.firstTrack = info.lowestTrack;
  lastAnswers_.lastTrack = info.highestTrack;
  lastAnswers_.leadOutLba = lbaOfCount(framesOf(info.leadOut));

  bool inAudioRun = false;
  bool runEnded = false;
  for (int track = info.lowestTrack; track <= info.highestTrack; ++track) {
    const uint8_t number = static_cast<uint8_t>(track);
    const AudioTrackInfo t = audioTrackInfo(number);
    const bool answered = !failed();
    TrackInfo entry;
    entry.number = number;
    // A failed query leaves the zeroed block: count 0, never another track's answer.
    entry.startLba = lbaOfCount(framesOf(t.start));
    entry.isAudio = !isDataTrack(t);
    lastAnswers_.tracks.push_back(entry);
    // A track whose query fails is passed over when the audio run is worked out.
    if (!answered || runEnded) continue;
    if (!inAudioRun && entry.isAudio) {
      inAudioRun = true;
      disc_.hasAudio = true;
      disc_.firstAudioTrack = static_cast<int16_t>(track);
    }
    if (!inAudioRun) continue;
    if (!entry.isAudio) {
      runEnded = true;
      continue;
    }
    disc_.lastAudioTrack = static_cast<int16_t>(track);
  }
}

void CdDevice::readToc() {
  // Bounded: a drive that never settles must not hang the run; go on as if asking failed.
  for (int asked = 0; asked < kSettleQueries; ++asked) {
    if (mediaChanged() == control::kMediaNotChanged || failed()) break;
  }
  findAudioTracks();
  // A disc without audio leaves the table read before in place.
  if (!disc_.hasAudio) return;
  disc_.layout = lastAnswers_;
  disc_.tocValid = true;
}

bool CdDevice::trackSpan(uint8_t track, TrackSpan& span) {
  span.start = 0;
  span.length = 0;
  if (!disc_.tocValid) return false;
  if (mediaChanged() != control::kMediaNotChanged) return false;
  if (!disc_.hasAudio) return false;
  const DiscLayout& layout = disc_.layout;
  if (track < layout.firstTrack || track > layout.lastTrack) return false;
  const std::size_t index = static_cast<std::size_t>(track - layout.firstTrack);
  // HSG addresses count from 00:02:00, whatever lies before the first track.
  span.start = layout.tracks[index].startLba;
  const int32_t end =
      index + 1 < layout.tracks.size() ? layout.tracks[index + 1].startLba : layout.leadOutLba;
  span.length = end - span.start;
  span.toLeadOut = layout.leadOutLba - span.start;
  return true;
}

}  // namespace pelkor
