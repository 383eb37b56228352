#include "cdrom/cd_device.h"
#include "dos/device_request.h"

namespace pelkor {
namespace {

bool isTrackNumber(int track) { return track >= kMinTrack && track <= kMaxTrack; }

bool isDataTrack(const AudioTrackInfo& info) {
  return (info.control & control::kTrackControlData) != 0;
}

}  // namespace

void CdDevice::findAudioTracks() {
  disc_.hasAudio = false;
  const AudioDiskInfo info = audioDiskInfo();
  if (failed()) return;
  // A driver that names tracks outside 1 to 99 gives no table to trust.
  if (info.lowestTrack <= info.highestTrack &&
      (!isTrackNumber(info.lowestTrack) || !isTrackNumber(info.highestTrack))) {
    return;
  }
  int track = info.lowestTrack;
  for (; track <= info.highestTrack; ++track) {
    const AudioTrackInfo t = audioTrackInfo(static_cast<uint8_t>(track));
    if (!failed() && !isDataTrack(t)) {
      disc_.hasAudio = true;
      break;
    }
  }
  if (!disc_.hasAudio) return;
  disc_.firstAudioTrack = static_cast<int16_t>(track);
  // Known audio already, so the run ends no earlier than here even if it is not asked again.
  disc_.lastAudioTrack = disc_.firstAudioTrack;
  for (; track <= info.highestTrack; ++track) {
    const AudioTrackInfo t = audioTrackInfo(static_cast<uint8_t>(track));
    if (failed()) continue;
    if (isDataTrack(t)) break;
    disc_.lastAudioTrack = static_cast<int16_t>(track);
  }
}

void CdDevice::readToc() {
  // Bounded: a drive that never settles must not hang the run; go on as if asking failed.
  for (int asked = 0; asked < kSettleQueries; ++asked) {
    if (mediaChanged() == control::kMediaNotChanged || failed()) break;
  }
  findAudioTracks();
  if (failed() || !disc_.hasAudio) return;
  const AudioDiskInfo info = audioDiskInfo();
  if (failed()) return;
  if (!isTrackNumber(info.lowestTrack) || !isTrackNumber(info.highestTrack) ||
      info.lowestTrack > info.highestTrack) {
    disc_.hasAudio = false;
    return;
  }
  disc_.leadOut = framesOf(info.leadOut);
  disc_.firstTrack = info.lowestTrack;
  disc_.lastTrack = info.highestTrack;
  disc_.tocValid = true;
  for (int track = disc_.firstTrack; track <= disc_.lastTrack; ++track) {
    const uint8_t t = static_cast<uint8_t>(track);
    disc_.startOf(t) = framesOf(audioTrackInfo(t).start);
  }
}

bool CdDevice::trackSpan(uint8_t track, TrackSpan& span) {
  span.start = 0;
  span.length = 0;
  if (!disc_.tocValid) return false;
  if (mediaChanged() != control::kMediaNotChanged) return false;
  if (!disc_.hasAudio) return false;
  if (track < disc_.firstTrack || track > disc_.lastTrack) return false;
  const int32_t trackStart = disc_.startOf(track);
  // HSG addresses count from 00:02:00, whatever lies before the first track.
  span.start = trackStart - kLeadInSectors;
  span.length =
      (track < disc_.lastTrack ? disc_.startOf(static_cast<uint8_t>(track + 1)) : disc_.leadOut) -
      trackStart;
  span.toLeadOut = disc_.leadOut - trackStart;
  return true;
}

}  // namespace pelkor
