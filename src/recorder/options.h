#pragma once
// The long options: `--name` or `--name=value` with a lower-case name. They
// are taken out of the parameters before parameters 1 and 2 are read by
// position, and the settings parser never sees them. Every other parameter
// that begins with "--" (such as --CCM0) stays where it is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelkor {

inline constexpr int kExitUsage = 64;

inline constexpr int32_t kMaxOffsetSamples = 5000;
inline constexpr unsigned kDefaultFlacLevel = 5;
inline constexpr unsigned kMaxSpeed = 99;
inline constexpr uint16_t kDefaultRetries = 5;
inline constexpr uint16_t kMaxRetries = 99;

struct RunOptions {
  bool help = false;                    // the usage text, wherever it stands
  bool version = false;                 // the banner
  bool info = false;                    // print the disc, record nothing
  bool verify = false;                  // checksums and the AccurateRip lookup after the recording
  bool log = false;                     // trackNN.log in YAML
  bool split = false;                   // one file per track
  bool cue = false;                     // trackNN.cue
  bool test = false;                    // a test read before the copy, their CRC32s compared
  std::optional<unsigned> flacLevel;    // FLAC instead of WAV, at this level
  int32_t offsetSamples = 0;            // the drive's read offset to correct
  uint16_t retries = kDefaultRetries;   // reads again of a failed request or an unmatched block
  std::optional<std::string> checkLog;  // a log whose seal to check, nothing else
  bool checkSheet = false;              // check the rip a CUE sheet describes, nothing else
  std::string sheet;                    // --check=SHEET; "" the one parameter names it
  bool metadata = false;                // the MusicBrainz lookup for names and tags
  std::string release;                  // --release: a number from 1 or an MBID; "" none
  std::optional<std::string> nameTemplate;  // --name: files named from the metadata
  std::string directory;                    // --dir: where the files go; "" here
  bool force = false;                       // replace files of another rip
  bool resume = false;                      // keep the tracks an earlier run left verified
  bool cover = false;                       // the release's front cover beside and in the files
  bool progress = false;                    // a line a second on standard error
  bool offsetAuto = false;                  // the offset from AccurateRip's list of drives
  std::optional<unsigned> speed;  // SET CD SPEED, times the audio speed; none: the maximum
  bool eject = false;             // open the tray at the end
  // FLAC encoders at once, set by the run from PELKOR_ENCODERS: 0 one a
  // processor; 1 every file encoded on the recording's own thread as its
  // audio comes. More than one calls the file system from several threads.
  unsigned encoders = 1;
  // With --split and more than one encoder: each track waits for the pool in
  // a scratch file, so the stream need not wait for the encoders. Off for a
  // drive that reads slower than one encoder encodes: each file is then
  // encoded on a thread of its own as its audio comes.
  bool scratchFiles = true;
  // The address space a limit leaves the run as its files are made, set by
  // the run; nullopt: no limit. Fewer encoders start where it is short.
  std::optional<uint64_t> addressSpaceLeft;

  // The options as given, for the log.
  std::vector<std::string> given;
};

// Whether an option takes a value after "=".
enum class OptionValue { none, optional, required };

struct LongOption {
  std::string_view name;
  OptionValue value;
  std::string_view valueName;  // how the usage writes the value: --offset=N, --flac[=L]
  // Takes the option into `options`; false with the line to show in `error`.
  // A value is passed only to an option that takes one.
  bool (*apply)(std::optional<std::string_view> value, RunOptions& options, std::string& error);
  // The option's lines under OPTIONS in the usage text, separated by "\n";
  // empty for --help and --version, which the usage names on a line of their own.
  std::string_view help;
  // The usage lists it under LIBRARY, with the options that build a music
  // library, rather than under OPTIONS.
  bool library = false;
};

// Every long option, in the order the usage lists them.
std::span<const LongOption> longOptions();

// The option as the usage and the man page write it: --info, --offset=N, --flac[=L].
std::string optionSynopsis(const LongOption& option);

// Takes every long option out of `parameters` into `options`. False with the
// line to show (without line end) when one is unknown or has a bad value.
[[nodiscard]] bool takeLongOptions(std::vector<std::string>& parameters, RunOptions& options,
                                   std::string& error);

// The line to show when options taken cannot go together; empty when they can.
std::string optionsConflict(const RunOptions& options);

}  // namespace pelkor
