#include "emulation/emulated_mscdex.h"

#include "dos/bytes.h"
#include "dos/device_request.h"

namespace pelkor {

EmulatedMscdex::EmulatedMscdex(EmulatedCdDriver& driver, uint8_t firstDrive)
    : driver_(driver), firstDrive_(firstDrive) {}

Mscdex::DriveLetters EmulatedMscdex::driveLetters() {
  if (!present()) return {};
  return {static_cast<uint8_t>(driver_.unitCount()), firstDrive_};
}

Mscdex::Version EmulatedMscdex::version() {
  if (!present()) return {};
  return version_;
}

void EmulatedMscdex::driveList(std::array<uint8_t, 256>& buffer) {
  for (std::size_t unit = 0; unit < driver_.unitCount() && unit < buffer.size(); ++unit) {
    buffer[unit] = static_cast<uint8_t>(firstDrive_ + unit);
  }
}

void EmulatedMscdex::sendDeviceRequest(uint16_t driveNumber, FarAddress request) {
  // Without MSCDEX nothing answers INT 2Fh, and the request stays as it was.
  if (!present()) return;
  uint8_t* header = driver_.memory().resolve(request, request::kHeaderBytes);
  if (driveNumber < firstDrive_ || std::size_t(driveNumber - firstDrive_) >= driver_.unitCount()) {
    if (header != nullptr) {
      putLe16(header + request::kStatus, request::errorStatus(request::kErrorUnknownUnit));
    }
    return;
  }
  if (header != nullptr) {
    header[request::kSubunit] = static_cast<uint8_t>(driveNumber - firstDrive_);
  }
  driver_.execute(request, RequestRoute::mscdex, driveNumber);
}

}  // namespace pelkor
