#pragma once
// Suspends SmartDrv's read and write caching around a recording and restores
// what each drive had before. Each piece of the report goes to the console as
// it happens, so the line grows while the calls are made.

#include <array>
#include <cstdint>

#include "dos/smartdrv.h"
#include "host/text_sink.h"

namespace pelkor {

class DiskCacheControl {
 public:
  static constexpr std::size_t kDrives = 26;  // A: to Z:
  static constexpr uint8_t kNotCached = smartdrv::kNotCached;

  DiskCacheControl(TextSink& console, DiskCacheService& cache);

  // Commits and resets the cache, then switches caching off on every cached
  // drive, remembering each drive's state in `savedCacheState`.
  void suspendDiskCache();
  // Switches back on what `savedCacheState` says was on.
  void restoreDiskCache();

  // One state byte per drive letter, as SmartDrv reported it before
  // suspension; 0xFF for a drive it does not cache.
  std::array<uint8_t, kDrives> savedCacheState;

 private:
  TextSink& console_;
  DiskCacheService& cache_;
};

}  // namespace pelkor
