#pragma once
// Reads back what a rip log says of the files and the tracks it recorded, so
// a later run of the same disc can keep what that one left verified.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/rip_log.h"

namespace pelkor {

// What a later run needs of a log.
struct LoggedRip {
  std::string date;
  std::string outputFile;
  int32_t readOffset_samples = 0;
  std::string accurateRipId;  // as the log writes it
  std::string musicBrainzId;  // empty when the log has none
  std::vector<RipLogFile> files;
  std::vector<RipLogTrack> tracks;
};

// The log's facts from its YAML text (the seal is not checked here); nullopt
// when the text is no log of this shape.
std::optional<LoggedRip> readRipLog(std::string_view text);

// Whether the log shows the track whole and proven: recorded in full without
// unreadable sectors, and accurate in AccurateRip or the CTDB, or confirmed
// by test and copy.
bool loggedVerified(const RipLogTrack& track);

// Whether the log shows the track whole, without unreadable sectors.
bool loggedWhole(const RipLogTrack& track);

}  // namespace pelkor
