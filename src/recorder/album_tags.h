#pragma once
// The Vorbis comments of a FLAC file when the names come from a MusicBrainz
// release: the album's and the track's facts and identities, under the
// names taggers and players read (ALBUMARTIST, DISCNUMBER,
// MUSICBRAINZ_ALBUMID, ...).

#include <string>
#include <vector>

#include "metadata/album.h"
#include "recorder/rip_plan.h"

namespace pelkor {

// "NAME=value" each, unknown facts left out. `track` is null for a file of
// several tracks: then only the album's tags. `trackTotal` is the disc's
// audio tracks; `discId` the MusicBrainz disc ID, "" when none.
std::vector<std::string> albumTags(const Album& album, const PlannedTrack* track, int trackTotal,
                                   const std::string& discId);

}  // namespace pelkor
