#pragma once
// MSCDEX in front of the emulated driver: one drive letter per unit, from D:
// on, and function 1510h routing each request to its drive's unit.

#include <array>
#include <cstdint>

#include "dos/mscdex.h"
#include "emulation/emulated_cd_driver.h"

namespace pelkor {

class EmulatedMscdex : public Mscdex {
 public:
  explicit EmulatedMscdex(EmulatedCdDriver& driver, uint8_t firstDrive = 3);

  void setVersion(uint8_t major, uint8_t minor) { version_ = {major, minor}; }

  DriveLetters driveLetters() override;
  Version version() override;
  void driveList(std::array<uint8_t, 256>& buffer) override;
  void sendDeviceRequest(uint16_t driveNumber, FarAddress request) override;

 private:
  bool present() const { return driver_.unitCount() > 0; }

  EmulatedCdDriver& driver_;
  uint8_t firstDrive_;
  Version version_{2, 23};
};

}  // namespace pelkor
