#pragma once
// SmartDrv for tests and demos, set by PELKOR_SMARTDRV: a comma-separated list
// of DRIVE:MODE, DRIVE a letter a to z, MODE rw, r, w or none; a "!" after the
// mode makes that drive ignore every switch request. Drives not listed are not
// cached.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cd/result.h"
#include "dos/smartdrv.h"
#include "host/environment.h"
#include "host/text_sink.h"

namespace pelkor {

class EmulatedSmartDrv : public DiskCacheService {
 public:
  static constexpr std::size_t kDrives = 26;
  static constexpr uint8_t kReadOff = smartdrv::kReadOffBit;
  static constexpr uint8_t kWriteOff = smartdrv::kWriteOffBit;
  static constexpr uint8_t kNotCached = smartdrv::kNotCached;

  EmulatedSmartDrv();

  // Parses a PELKOR_SMARTDRV value; fails with the reason when it is malformed.
  static Result<EmulatedSmartDrv> fromSetting(const std::string& value);

  // Caches `drive` (0 = A:) with the given cachings on.
  void cacheDrive(uint8_t drive, bool readOn, bool writeOn, bool stuck = false);

  bool diskCachePresent() override;
  void commitDiskCache() override;
  void resetDiskCache() override;
  uint8_t driveCacheControl(uint8_t drive, CacheAction action) override;

  // Every call in order: "present", "commit", "reset", "control d a" (drive
  // and action in decimal).
  std::vector<std::string> calls;
  // Per drive: 0xFF not cached, else bit 7 read off, bit 6 write off.
  std::array<uint8_t, kDrives> state;
  // Per drive: switch requests are ignored.
  std::array<bool, kDrives> stuck{};
  // Cleared to make the cache stop answering (as if unloaded).
  bool present = true;
};

// The SmartDrv service for this run: the emulated one when PELKOR_SMARTDRV is
// set and well formed, otherwise none (a Linux host has no SmartDrv). A
// malformed value is reported on `errors` as "pelkor: PELKOR_SMARTDRV: <reason>".
std::unique_ptr<DiskCacheService> makeDiskCacheService(const Environment& env, TextSink& errors);

}  // namespace pelkor
