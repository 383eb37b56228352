#pragma once
// The disc source behind a path: real drives such as /dev/sr0 through
// libcdio, CUE sheets, cdrdao TOC sheets and NRG images through Pelkor's own
// readers, other images libcdio knows through libcdio.

#include <memory>
#include <string>
#include <vector>

#include "cd/result.h"
#include "discs/disc_source.h"

namespace pelkor {

// Opens an image or a drive; fails (the path and what went wrong) when it
// cannot be opened or its table of contents is unusable.
// Reads are clamped to the lead-out: a read that runs past it fails.
// A CUE sheet (*.cue), a TOC sheet (*.toc) and an NRG image (*.nrg, or any
// file that ends in a Nero footer; any letter case) have readers of their
// own, whose files are found beside the sheet.
Result<std::unique_ptr<DiscSource>> openLibcdioSource(const std::string& path);

// The real CD-ROM drives libcdio finds, in its order, each drive once.
std::vector<std::string> detectRealDrives();

// `paths` without the later names of a file already listed (libcdio lists
// /dev/cdrom and the /dev/sr0 it links to as two drives).
std::vector<std::string> withoutAliases(const std::vector<std::string>& paths);

}  // namespace pelkor
