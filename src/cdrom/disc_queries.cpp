#include "cdrom/cd_device.h"
#include "dos/device_request.h"

namespace pelkor {

uint32_t CdDevice::deviceStatus() {
  const uint8_t* block = prepareBlock(control::kDeviceStatus, control::kDeviceStatusBytes);
  queryBlock(control::kDeviceStatusBytes);
  return getLe32(block + control::kDeviceStatusField);
}

uint8_t CdDevice::mediaChanged() {
  const uint8_t* block = prepareBlock(control::kMediaChanged, control::kMediaChangedBytes);
  queryBlock(control::kMediaChangedBytes);
  return block[control::kMediaChangedField];
}

AudioDiskInfo CdDevice::audioDiskInfo() {
  const uint8_t* block = prepareBlock(control::kAudioDiskInfo, control::kAudioDiskInfoBytes);
  queryBlock(control::kAudioDiskInfoBytes);
  return {block[control::kDiskLowestTrack], block[control::kDiskHighestTrack],
          getRedBook(block + control::kDiskLeadOut)};
}

AudioTrackInfo CdDevice::audioTrackInfo(uint8_t track) {
  uint8_t* block = prepareBlock(control::kAudioTrackInfo, control::kAudioTrackInfoBytes);
  block[control::kTrackNumber] = track;
  queryBlock(control::kAudioTrackInfoBytes);
  return {getRedBook(block + control::kTrackStart), block[control::kTrackControl]};
}

void CdDevice::audioStatusInfo(AudioStatusInfo& info) {
  if (!disc_.hasAudio) return;
  const uint8_t* block = prepareBlock(control::kAudioStatusInfo, control::kAudioStatusInfoBytes);
  queryBlock(control::kAudioStatusInfoBytes);
  info.status = getLe16(block + control::kAudioStatusWord);
  info.playStart = getLe32(block + control::kAudioPlayStart);
  info.playEnd = getLe32(block + control::kAudioPlayEnd);
}

void CdDevice::stopAudioIfNotPaused() {
  if (!disc_.hasAudio) return;
  AudioStatusInfo info;
  audioStatusInfo(info);
  if ((info.status & control::kAudioStatusPaused) == 0) stopAudio();
}

}  // namespace pelkor
