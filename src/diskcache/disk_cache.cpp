#include "diskcache/disk_cache.h"

#include <string>

namespace pelkor {

using namespace smartdrv;

DiskCacheControl::DiskCacheControl(TextSink& console, DiskCacheService& cache)
    : console_(console), cache_(cache) {
  savedCacheState.fill(kNotCached);
}

void DiskCacheControl::suspendDiskCache() {
  DiskCacheService& cache = cache_;
  TextSink& console = console_;
  if (!cache.diskCachePresent()) return;

  console.write("Disabling SmartDrv: ");
  cache.commitDiskCache();
  cache.resetDiskCache();

  for (uint8_t d = 0; d < kDrives; ++d) {
    const uint8_t s = cache.driveCacheControl(d, CacheAction::getState);
    savedCacheState[d] = s;
    if (s == kNotCached) continue;

    console.write(std::string(1, static_cast<char>('a' + d)) + "(");
    // Write caching goes first, so nothing pending is left in a read-only cache.
    if ((s & kWriteOffBit) == 0) {
      cache.driveCacheControl(d, CacheAction::writeOff);
      const bool off = (cache.driveCacheControl(d, CacheAction::getState) & kWriteOffBit) != 0;
      console.write(off ? "w" : "error disabling write cache");
    }
    if ((s & kReadOffBit) == 0) {
      cache.driveCacheControl(d, CacheAction::readOff);
      const bool off = (cache.driveCacheControl(d, CacheAction::getState) & kReadOffBit) != 0;
      console.write(off ? "r" : "error disabling read cache");
    }
    console.write(") ");
  }
  console.writeLine("done");
}

void DiskCacheControl::restoreDiskCache() {
  DiskCacheService& cache = cache_;
  TextSink& console = console_;
  if (!cache.diskCachePresent()) return;

  console.write("Enabling SmartDrv: ");
  for (uint8_t d = 0; d < kDrives; ++d) {
    const uint8_t s = savedCacheState[d];
    if (s == kNotCached) continue;

    console.write(std::string(1, static_cast<char>('a' + d)) + "(");
    if ((s & kReadOffBit) == 0) {
      cache.driveCacheControl(d, CacheAction::readOn);
      const bool off = (cache.driveCacheControl(d, CacheAction::getState) & kReadOffBit) != 0;
      console.write(off ? "error enabling read cache" : "r");
    }
    if ((s & kWriteOffBit) == 0) {
      cache.driveCacheControl(d, CacheAction::writeOn);
      const bool off = (cache.driveCacheControl(d, CacheAction::getState) & kWriteOffBit) != 0;
      console.write(off ? "error enabling write cache" : "w");
    }
    console.write(") ");
  }
  console.writeLine("done");
}

}  // namespace pelkor
