#include <string>

#include "cdrom/cd_device.h"
#include "dos/device_request.h"

namespace pelkor {

void CdDevice::initCdDevice() {
  Mscdex::DriveLetters letters = dos_.mscdex.driveLetters();
  driveCount_ = letters.count;
  driveNumber_ = letters.firstDrive;
  selectDrive();
}

void CdDevice::selectDrive() {
  if (driveCount_ == 0) return;
  const uint8_t subunit = settings_.CDSUBUNIT;
  if (subunit >= driveCount_) {
    console_.write("\r\nError - invalid CD subunit number (" + std::to_string(subunit) +
                   "). Maximum value is " + std::to_string(driveCount_ - 1) + "\r\n");
    // Every request carries CDSUBUNIT as its subunit: a refused number left
    // there would reach another unit than the drive that stays selected.
    settings_.CDSUBUNIT = selectedSubunit_;
  } else {
    selectedSubunit_ = subunit;
    driveNumber_ = driveNumberOf(subunit);
    if (subunit != 0) {
      console_.write(std::string("\r\nCD drive ") + static_cast<char>('A' + driveNumber_) +
                     ": is selected.\r\n");
    }
  }
  // A failed answer leaves the entry points found before, so requests keep a route.
  readEntryPoints();
}

bool CdDevice::readEntryPoints() {
  const uint8_t* block =
      prepareBlock(control::kDeviceHeaderAddress, control::kDeviceHeaderAddressBytes);
  if (!queryBlock(control::kDeviceHeaderAddressBytes)) return false;
  const FarAddress header = getFarAddress(block + control::kHeaderAddressField);
  const uint8_t* h = dos_.memory.resolve(header, control::kHeaderInterruptOffset + 2);
  if (h == nullptr) return false;
  strategyEntry_ = {getLe16(h + control::kHeaderStrategyOffset), header.segment};
  interruptEntry_ = {getLe16(h + control::kHeaderInterruptOffset), header.segment};
  return true;
}

uint8_t CdDevice::driveNumberOf(uint8_t index) {
  std::array<uint8_t, 256> drives{};
  dos_.mscdex.driveList(drives);
  return drives[index];
}

Mscdex::Version CdDevice::mscdexVersion() { return dos_.mscdex.version(); }

bool CdDevice::checkMscdex(bool checkVersion) {
  if (driveCount_ == 0) return false;
  if (checkVersion) {
    const Mscdex::Version v = mscdexVersion();
    if (v.major < 2 || (v.major == 2 && v.minor < 10)) {
      console_.write("\r\nError - MSCDEx version is " + std::to_string(v.major) + "." +
                     std::to_string(v.minor) + ". Version 2.10+ required.\r\n");
    }
  }
  return true;
}

}  // namespace pelkor
