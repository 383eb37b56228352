#include "emulation/emulated_smartdrv.h"

#include <cctype>
#include <optional>

namespace pelkor {

EmulatedSmartDrv::EmulatedSmartDrv() { state.fill(kNotCached); }

void EmulatedSmartDrv::cacheDrive(uint8_t drive, bool readOn, bool writeOn, bool stuckDrive) {
  if (drive >= kDrives) return;
  state[drive] = static_cast<uint8_t>((readOn ? 0 : kReadOff) | (writeOn ? 0 : kWriteOff));
  stuck[drive] = stuckDrive;
}

bool EmulatedSmartDrv::diskCachePresent() {
  calls.push_back("present");
  return present;
}

void EmulatedSmartDrv::commitDiskCache() { calls.push_back("commit"); }

void EmulatedSmartDrv::resetDiskCache() { calls.push_back("reset"); }

uint8_t EmulatedSmartDrv::driveCacheControl(uint8_t drive, CacheAction action) {
  calls.push_back("control " + std::to_string(drive) + " " +
                  std::to_string(static_cast<int>(action)));
  if (!present || drive >= kDrives || state[drive] == kNotCached) return kNotCached;
  uint8_t& s = state[drive];
  if (!stuck[drive]) {
    switch (action) {
      case CacheAction::readOn: s &= static_cast<uint8_t>(~kReadOff); break;
      case CacheAction::readOff: s |= kReadOff; break;
      case CacheAction::writeOn: s &= static_cast<uint8_t>(~kWriteOff); break;
      case CacheAction::writeOff: s |= kWriteOff; break;
      case CacheAction::getState: break;
    }
  }
  return s;
}

Result<EmulatedSmartDrv> EmulatedSmartDrv::fromSetting(const std::string& value) {
  EmulatedSmartDrv cache;
  // An empty value is a SmartDrv that caches no drive.
  if (value.empty()) return cache;

  std::array<bool, kDrives> listed{};
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    const std::string entry = value.substr(start, end - start);
    start = end + 1;

    if (entry.size() < 3 || entry[1] != ':') {
      return Failure{"bad entry \"" + entry + "\": expected DRIVE:MODE, e.g. c:rw"};
    }
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(entry[0])));
    if (letter < 'a' || letter > 'z') {
      return Failure{"bad drive \"" + entry.substr(0, 1) + "\": expected a letter a to z"};
    }
    const auto drive = static_cast<uint8_t>(letter - 'a');
    if (listed[drive]) {
      return Failure{std::string("drive ") + letter + " is listed twice"};
    }
    listed[drive] = true;

    std::string mode = entry.substr(2);
    const bool stuckDrive = mode.back() == '!';
    if (stuckDrive) mode.pop_back();
    bool readOn = false;
    bool writeOn = false;
    if (mode == "rw") {
      readOn = writeOn = true;
    } else if (mode == "r") {
      readOn = true;
    } else if (mode == "w") {
      writeOn = true;
    } else if (mode != "none") {
      return Failure{"bad mode \"" + entry.substr(2) + "\" for drive " + letter +
                     ": expected rw, r, w or none, optionally followed by !"};
    }
    cache.cacheDrive(drive, readOn, writeOn, stuckDrive);
    if (end == value.size()) break;
  }
  return cache;
}

std::unique_ptr<DiskCacheService> makeDiskCacheService(const Environment& env, TextSink& errors) {
  const std::optional<std::string> value = env.get("PELKOR_SMARTDRV");
  if (!value) return std::make_unique<NoDiskCache>();
  Result<EmulatedSmartDrv> cache = EmulatedSmartDrv::fromSetting(*value);
  if (!cache) {
    errors.write("pelkor: PELKOR_SMARTDRV: " + cache.reason() + "\n");
    return std::make_unique<NoDiskCache>();
  }
  return std::make_unique<EmulatedSmartDrv>(std::move(cache).value());
}

}  // namespace pelkor
