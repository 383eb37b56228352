#pragma once
// No rip overwritten behind the user: with --name or --dir, a file already
// standing where the recording would put one is replaced only when it is
// this disc's own (a FLAC file whose MUSICBRAINZ_DISCID and TRACKNUMBER are
// this rip's), or with --force. A WAV file carries no tags, so one already
// there always counts as another rip's.

#include <optional>
#include <string>

#include "host/file_system.h"
#include "recorder/options.h"
#include "recorder/run_record.h"

namespace pelkor {

// The first file of the rip that belongs to another one; nullopt when none
// does, or when nothing is guarded (no --name or --dir, or --force).
std::optional<std::string> fileOfAnotherRip(FileSystem& files, const RunOptions& options,
                                            const RunRecord& run);

}  // namespace pelkor
