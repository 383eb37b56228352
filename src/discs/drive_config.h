#pragma once
// The drives MSCDEX offers, from PELKOR_DRIVES: drive sources separated by
// ":", each PATH[,OPTION...] with the options of DriveModelOptions
// (jitter=N, offset=N, cache=N, seed=S, bad=A-B+C, flaky=A-B+C, flakyrate=P,
// playing=1, paused=1, nodisc=1, changed=N, noraw=1). Unset: the real drives libcdio detects. Set
// but empty: no drives. The order is MSCDEX's (drive letters D:, E:, ...).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cd/result.h"
#include "discs/disc_source.h"
#include "discs/drive_model.h"
#include "host/environment.h"
#include "host/text_sink.h"

namespace pelkor {

inline constexpr const char* kDrivesVariable = "PELKOR_DRIVES";

// Drive letters run from D: to Z:, so no more drives than these can be named.
inline constexpr std::size_t kMaxDrives = 23;

struct DriveEntry {
  std::string path;
  DriveModelOptions options;
};

// Parses one entry; fails with the reason when it is malformed.
Result<DriveEntry> parseDriveEntry(std::string_view entry);

// Opens a path as a disc source, or fails with the reason (an empty reason
// is reported as "cannot open it").
using SourceOpener = std::function<Result<std::unique_ptr<DiscSource>>(const std::string&)>;

// The paths of the machine's own drives, for when the variable is unset.
using DriveDetector = std::function<std::vector<std::string>()>;

// Opens the configured drives, each wrapped in a DriveModel with its options;
// one line on `errors` (ending in "\n") for each entry left out, among them
// every entry after the kMaxDrives-th drive opened (no letter is left).
std::vector<std::unique_ptr<DiscSource>> openConfiguredDrives(const Environment& env,
                                                              TextSink& errors,
                                                              const SourceOpener& opener,
                                                              const DriveDetector& detect);

}  // namespace pelkor
