#pragma once
// --check: a rip checked from its CUE sheet and files, without a drive. The
// disc's table of contents comes from the sheet (track starts from its
// indexes, lengths and the lead-out from the files), the audio from the
// files (WAV or BINARY as they stand, FLAC decoded and held to its MD5 sum),
// and the checks are those of --verify: the same lookups, lines and verdict.

#include <optional>
#include <string>
#include <vector>

#include "host/environment.h"
#include "host/file_system.h"
#include "host/text_sink.h"
#include "recorder/options.h"

namespace pelkor {

// The sheet to check: --check=SHEET with no parameter left, or --check and
// the one parameter; nullopt for anything else.
std::optional<std::string> sheetToCheck(const RunOptions& options,
                                        const std::vector<std::string>& parameters);

// The report lines on `console`; the exit code: 0, or 3 when the rip is not
// accurate (as --verify's); 64 when the sheet or a file it names cannot be
// used, 2 when a file fails to read or decode, each with one error line.
int checkRipSheet(FileSystem& files, TextSink& console, const Environment& environment,
                  const std::string& sheetPath);

}  // namespace pelkor
