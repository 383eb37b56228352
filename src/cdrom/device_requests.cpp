#include <cstring>

#include "cdrom/cd_device.h"
#include "dos/device_request.h"

namespace pelkor {

CdDevice::CdDevice(TextSink& console, DosServices& dos, Settings& settings)
    : console_(console), dos_(dos), settings_(settings) {
  // Segment 0 never resolves, so an unmapped scratch area makes every request fail.
  scratchSegment_ = dos_.memory.map(scratch_.data(), scratch_.size()).value_or(0);
}

CdDevice::~CdDevice() {
  if (scratchSegment_ != 0) dos_.memory.unmap(scratchSegment_);
}

void CdDevice::sendDeviceRequest(FarAddress request) {
  if (settings_.DIRECTDRIVERCALL != 0 && !strategyEntry_.isNull()) {
    dos_.farCalls.farCall(strategyEntry_, request);
    dos_.farCalls.farCall(interruptEntry_, {});
  } else {
    dos_.mscdex.sendDeviceRequest(driveNumber_, request);
  }
  const uint8_t* header = dos_.memory.resolve(request, request::kHeaderBytes);
  // A request outside mapped memory cannot have been carried out.
  lastStatus_ = header != nullptr ? getLe16(header + request::kStatus)
                                  : request::errorStatus(request::kErrorGeneral);
}

void CdDevice::ioctlInput(FarAddress block, uint16_t length) {
  uint8_t* r = scratch_.data() + kIoctlRequestOffset;
  std::memset(r, 0, request::kIoctlInputBytes);
  r[request::kLength] = static_cast<uint8_t>(request::kIoctlInputBytes);
  r[request::kSubunit] = settings_.CDSUBUNIT;
  r[request::kCommand] = request::kIoctlInput;
  putFarAddress(r + request::kIoctlTransferAddress, block);
  putLe16(r + request::kIoctlTransferCount, length);
  sendDeviceRequest(scratchAddress(kIoctlRequestOffset));
}

bool CdDevice::failed() const { return (lastStatus_ & request::kStatusError) != 0; }

uint8_t* CdDevice::prepareBlock(uint8_t code, std::size_t length) {
  uint8_t* block = scratch_.data() + kControlBlockOffset;
  std::memset(block, 0, length);
  block[0] = code;
  return block;
}

bool CdDevice::queryBlock(std::size_t length) {
  ioctlInput(scratchAddress(kControlBlockOffset), static_cast<uint16_t>(length));
  return !failed();
}

void CdDevice::stopAudio() {
  uint8_t* r = scratch_.data() + kStopAudioOffset;
  std::memset(r, 0, request::kStopAudioBytes);
  r[request::kLength] = static_cast<uint8_t>(request::kStopAudioBytes);
  r[request::kSubunit] = settings_.CDSUBUNIT;
  r[request::kCommand] = request::kStopAudio;
  sendDeviceRequest(scratchAddress(kStopAudioOffset));
}

}  // namespace pelkor
