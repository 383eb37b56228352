#pragma once
// SmartDrv's control interface (INT 2Fh, AX = 4A10h).

#include <cstdint>

namespace pelkor {

// What driveCacheControl does to a drive, with SmartDrv's own numbers.
enum class CacheAction : uint8_t {
  getState = 0,
  readOn = 1,
  readOff = 2,
  writeOn = 3,
  writeOff = 4
};

namespace smartdrv {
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
  // The drive's state byte after the action, 0xFF when SmartDrv does not answer.
  virtual uint8_t driveCacheControl(uint8_t drive, CacheAction action) = 0;
};

// A Linux host has no SmartDrv.
class NoDiskCache : public DiskCacheService {
 public:
  bool diskCachePresent() override { return false; }
  void commitDiskCache() override {}
  void resetDiskCache() override {}
  uint8_t driveCacheControl(uint8_t, CacheAction) override { return 0xFF; }
};

}  // namespace pelkor
