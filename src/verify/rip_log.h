#pragma once
// The rip log: a YAML record of one run, for the user and for tools that check
// rips. Top-level keys: pelkor (the run), drive, settings, disc, tracks,
// summary.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discs/disc_source.h"
#include "verify/disc_id.h"

namespace pelkor {

struct RipLogTrack {
  uint8_t number = 0;
  uint32_t crc32 = 0;
  uint32_t accurateRipV1 = 0;
  uint32_t accurateRipV2 = 0;
  std::string result;  // the verdict text, "(incomplete)" for a track cut short
};

// Sectors that could not be read and were recorded as silence.
struct RipLogReadError {
  int32_t lba = 0;
  int32_t sectors = 0;
};

struct RipLog {
  std::string program = "pelkor";
  std::string version;
  std::string date;                  // ISO 8601, local time with its offset
  std::vector<std::string> options;  // the command line's switches, as given
  uint8_t firstTrack = 0;            // the range recorded
  uint8_t lastTrack = 0;
  std::string outputFile;

  std::string drivePath;
  std::string driveModel;  // empty when the drive does not say

  std::vector<std::pair<std::string, std::string>> settings;  // keyword, value

  DiscLayout disc;
  AccurateRipDiscId accurateRipId;
  std::optional<MusicBrainzDiscId> musicBrainz;

  std::vector<RipLogTrack> tracks;

  uint64_t blocksRead = 0;
  uint64_t blocksWithoutExactMatch = 0;
  int64_t largestShift_bytes = 0;
  std::vector<RipLogReadError> readErrors;
  std::string accurateRipSummary;
  int exitCode = 0;
};

// The whole log as YAML text, ending in a line end.
std::string ripLogYaml(const RipLog& log);

}  // namespace pelkor
