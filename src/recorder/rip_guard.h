#pragma once
// No rip overwritten behind the user: with --name or --dir, a file already
// standing where the recording would put one is replaced only when it is
// this disc's own (a FLAC file whose MUSICBRAINZ_DISCID and TRACKNUMBER are
// this rip's, or with --resume a file the earlier log of this disc names),
// or with --force. A WAV file carries no tags, so one already there counts
// as another rip's unless that log names it.
//
// Nothing leaves the tree either: with --name or --dir, a symbolic link
// below the folder the tree starts in (--dir, or the current folder), where
// a folder or a file of the rip would be, ends the run before recording.
// The --dir itself may be a link: the user chose it.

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

// The first folder or file of the rip, below the tree's folder, that is a
// symbolic link; nullopt when none is, or without --name and --dir.
std::optional<std::string> linkInTree(const FileSystem& files, const RunOptions& options,
                                      const RunRecord& run);

// The first path of `paths` that is, or lies below, a symbolic link
// below `root` ("" the current folder); nullopt when none does.
std::optional<std::string> linkBelow(const FileSystem& files, const std::string& root,
                                     const std::vector<std::string>& paths);

}  // namespace pelkor
