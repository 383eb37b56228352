#pragma once
// A disc image described by a CUE sheet: its FILE lines (BINARY, MOTOROLA,
// WAVE), resolved against the sheet's folder, laid end to end as one disc
// with PREGAP and POSTGAP silence between them. Sectors are read with pread
// at computed offsets, straight into the caller's buffer.
//
// Disc LBA 0 is the first sector of the first file. A WAVE file whose PCM
// does not end on a sector boundary is padded with silence to a whole sector
// (as a burner would write it); a BINARY or MOTOROLA file that does not hold
// whole sectors is refused as cut short. Audio reads of a data track deliver
// what the file holds for 2352-byte sectors; a data track stored in cooked
// sectors (2048, 2324, 2332, 2336 bytes) has no raw sector to deliver, and a
// read that touches one fails.

#include <memory>
#include <string>

#include "cd/result.h"
#include "discs/disc_source.h"

namespace pelkor {

// Opens the sheet and every file it names; fails (one line naming the sheet,
// the sheet's line where known, and what is wrong) when the image cannot be
// used.
Result<std::unique_ptr<DiscSource>> openCueImage(const std::string& sheetPath);

}  // namespace pelkor
