#pragma once
// Disc sources through libcdio: disc images (CUE/BIN, cdrdao TOC, NRG) and
// real drives such as /dev/sr0.

#include <memory>
#include <string>
#include <vector>

#include "cd/result.h"
#include "discs/disc_source.h"

namespace pelkor {

// Opens an image or a drive; fails (the path and what went wrong) when libcdio
// cannot open it or its table of contents is unusable.
// Reads are clamped to the lead-out: a read that runs past it fails.
// A CUE sheet (*.cue, any letter case) is read by openCueImage, not libcdio.
// The relative file names of a cdrdao TOC sheet are found from the sheet's
// folder (libcdio on its own looks in the working directory).
Result<std::unique_ptr<DiscSource>> openLibcdioSource(const std::string& path);

// The real CD-ROM drives libcdio finds, in its order, each drive once.
std::vector<std::string> detectRealDrives();

// `paths` without the later names of a file already listed (libcdio lists
// /dev/cdrom and the /dev/sr0 it links to as two drives).
std::vector<std::string> withoutAliases(const std::vector<std::string>& paths);

}  // namespace pelkor
