#pragma once
// SmartDrv's control interface (INT 2Fh, AX = 4A10h).

#include <cstdint>

namespace pelkor {

namespace smartdrv {
// Actions of driveCacheControl.
inline constexpr uint8_t kGetState = 0;
inline constexpr uint8_t kReadOn = 1;
inline constexpr uint8_t kReadOff = 2;
inline constexpr uint8_t kWriteOn = 3;
inline constexpr uint8_t kWriteOff = 4;
// The state byte: 0xFF is a drive the cache does not handle (or no answer),
// and reads as both cachings off wherever a bit is tested.
inline constexpr uint8_t kReadOffBit = 0x80;
inline constexpr uint8_t kWriteOffBit = 0x40;
inline constexpr uint8_t kNotCached = 0xFF;
}  // namespace smartdrv

class DiskCacheService {
 public:
  virtual ~DiskCacheService() = default;
  virtual bool diskCachePresent() = 0;
  virtual void commitDiskCache() = 0;
  virtual void resetDiskCache() = 0;
  // Actions: 0 get state, 1 read on, 2 read off, 3 write on, 4 write off.
  // The drive's state byte, 0xFF when SmartDrv does not answer.
  virtual uint8_t driveCacheControl(uint8_t drive, uint8_t action) = 0;
};

// A Linux host has no SmartDrv.
class NoDiskCache : public DiskCacheService {
 public:
  bool diskCachePresent() override { return false; }
  void commitDiskCache() override {}
  void resetDiskCache() override {}
  uint8_t driveCacheControl(uint8_t, uint8_t) override { return 0xFF; }
};

}  // namespace pelkor
