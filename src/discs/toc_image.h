#pragma once
// A disc image described by a cdrdao TOC sheet, read as cdrdao reads it. The
// files are named relative to the sheet's folder; only regular files are
// opened. Tracks lie end to end from LBA 0; the lead-out is the end of the
// last track's data. Within a track, the pieces (FILE, SILENCE, DATAFILE,
// ZERO) are joined sample by sample and each run of one mode is padded with
// zeros to a whole block. START (or PREGAP) marks INDEX 01; what comes before
// it is the track's pregap.
//
// Byte order follows cdrdao: a .wav file holds little-endian samples (its
// data chunk is used), any other audio file big-endian ones; SWAP turns
// either round. Sectors are delivered as CD audio, little-endian. Audio reads
// of a data track deliver its raw sectors (MODE1_RAW, MODE2_RAW); a data
// track stored as cooked blocks (MODE1, MODE2, ...) has no raw sector to
// deliver, and a read that touches one fails.

#include <memory>
#include <string>

#include "cd/result.h"
#include "discs/disc_source.h"

namespace pelkor {

// A failure is one line naming the sheet, the sheet's line where known, and
// what is wrong.
Result<std::unique_ptr<DiscSource>> openTocImage(const std::string& sheetPath);

}  // namespace pelkor
