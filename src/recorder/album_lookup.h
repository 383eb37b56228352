#pragma once
// The music on the disc, asked of MusicBrainz by its disc ID when the run
// wants names or tags (--metadata, implied by --name and --release): the
// release the rip takes, or the list a user chooses from. What the run falls
// back on when the service does not know the disc is said in one line.

#include <functional>
#include <optional>

#include "host/host_services.h"
#include "recorder/disc_facts.h"
#include "recorder/options.h"

namespace pelkor {

// For a rip: puts the chosen release into `facts.album`, or says why the
// names come from CD-Text or from nowhere. An exit code (kExitUsage) when
// several releases hold the disc and none was chosen, or the choice is not
// among them: the list is written, nothing is read. `stopped` (may be empty)
// true ends the lookups at once ("lookup stopped"); the caller ends the run.
std::optional<int> lookUpAlbumForRip(HostServices& host, const RunOptions& options,
                                     DiscFacts& facts, const std::function<bool()>& stopped = {});

// For --info: the releases that hold the disc, numbered for --release, or
// the line that says why there are none.
void writeAlbumInfo(HostServices& host, const DiscFacts& facts,
                    const std::function<bool()>& stopped = {});

}  // namespace pelkor
