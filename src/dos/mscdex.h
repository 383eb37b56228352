#pragma once
// The MSCDEX services (INT 2Fh, AH = 15h) and far calls of device driver entry
// points, as the system uses them. Emulated implementations stand behind these.

#include <array>
#include <cstdint>

#include "dos/far_memory.h"

namespace pelkor {

class Mscdex {
 public:
  virtual ~Mscdex() = default;

  struct DriveLetters {
    uint8_t count = 0;       // BL: 0 when MSCDEX is absent
    uint8_t firstDrive = 0;  // CL: first CD-ROM drive letter as a drive number (0 = A)
  };
  struct Version {
    uint8_t major = 0;  // BH
    uint8_t minor = 0;  // BL
  };

  // 1500h
  virtual DriveLetters driveLetters() = 0;
  // 150Ch: 0.0 when the extension lacks the function.
  virtual Version version() = 0;
  // 150Dh: one drive number per CD-ROM drive from the buffer's start.
  virtual void driveList(std::array<uint8_t, 256>& buffer) = 0;
  // 1510h: carries out the request at ES:BX for drive CX.
  virtual void sendDeviceRequest(uint16_t driveNumber, FarAddress request) = 0;
};

// Far calls into loaded code: the device driver's strategy routine takes ES:BX,
// its interrupt routine takes nothing (pass a null address).
class FarCalls {
 public:
  virtual ~FarCalls() = default;
  virtual void farCall(FarAddress entry, FarAddress esbx) = 0;
};

}  // namespace pelkor
