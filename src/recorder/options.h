#pragma once
// The long options: `--name` or `--name=value` with a lower-case name. They
// are taken out of the parameters before parameters 1 and 2 are read by
// position, and the settings parser never sees them. Every other parameter
// that begins with "--" (such as --CCM0) stays where it is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelkor {

inline constexpr int kExitUsage = 64;

inline constexpr int32_t kMaxOffsetSamples = 5000;
inline constexpr unsigned kDefaultFlacLevel = 5;

struct RunOptions {
  bool help = false;                  // the usage text, wherever it stands
  bool version = false;               // the banner
  bool info = false;                  // print the disc, record nothing
  bool verify = false;                // checksums and the AccurateRip lookup after the recording
  bool log = false;                   // trackNN.log in YAML
  bool split = false;                 // one file per track
  bool cue = false;                   // trackNN.cue
  std::optional<unsigned> flacLevel;  // FLAC instead of WAV, at this level
  int32_t offsetSamples = 0;          // the drive's read offset to correct

  // The options as given, for the log.
  std::vector<std::string> given;
};

// Takes every long option out of `parameters` into `options`. False with the
// line to show (without line end) when one is unknown or has a bad value.
[[nodiscard]] bool takeLongOptions(std::vector<std::string>& parameters, RunOptions& options,
                                   std::string& error);

}  // namespace pelkor
