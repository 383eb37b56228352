#pragma once
// --offset=auto: the drive's read offset from AccurateRip's list of drives,
// fetched once from $PELKOR_ACCURATERIP_URL/DriveOffsets.bin and kept in
// $XDG_CACHE_HOME/pelkor/ (~/.cache/pelkor/), every later run reading the
// kept copy. A drive the list does not hold records with offset 0.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cd/result.h"
#include "discs/drive_commands.h"
#include "host/environment.h"

namespace pelkor {

// Where the list comes from and where it is kept; an empty url: no lookup.
struct OffsetListPlace {
  std::string url;
  std::string cacheFile;  // empty: no place to keep it
};

// From PELKOR_ACCURATERIP_URL (AccurateRip's own address when unset),
// XDG_CACHE_HOME and HOME.
OffsetListPlace offsetListPlace(const Environment& environment);

// The GET of the list; httpGetBytes() is the real one.
using FetchBytes = std::function<Result<std::vector<uint8_t>>(const std::string& url)>;
Result<std::vector<uint8_t>> httpGetBytes(const std::string& url);

struct OffsetLookup {
  int32_t samples = 0;
  bool found = false;
  std::string line;  // what to tell the user, without line end
};

// The offset for `drive` (null: no real drive); the list read from the kept
// copy, else fetched and kept (a copy that cannot be kept is no failure).
OffsetLookup lookUpReadOffset(DriveCommands* drive, const OffsetListPlace& place,
                              const FetchBytes& fetch);

}  // namespace pelkor
