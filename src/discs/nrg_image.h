#pragma once
// A Nero (NRG) disc image: the sectors first, then a chain of chunks that a
// footer at the very end points to (NERO with a 32-bit offset, NER5 with a
// 64-bit one). A disc-at-once session is a cue sheet (CUES with MSF
// addresses, CUEX with LBAs) and its DAO chunk (DAOI with 32-bit offsets,
// DAOX with 64-bit ones: each track's sector size, mode, ISRC and where its
// pregap, INDEX 01 and end lie in the file); a track-at-once session is an
// ETNF or ETN2 chunk, each track after a 2-second pregap the image does not
// hold. CDTX holds the CD-Text packs, SINF and MTYP the session count and
// the medium.
//
// Every length and offset is checked against the file and against the
// others before it is used. Gap sectors that the cue sheet has and the image
// does not hold read as silence. Audio sectors are stored little-endian;
// audio reads of a data track stored as cooked sectors (2048 or 2336 bytes)
// fail, as they do for a CUE image.

#include <memory>
#include <string>

#include "cd/result.h"
#include "discs/disc_source.h"

namespace pelkor {

// True when `path` is a regular file that ends in a Nero footer.
bool hasNrgFooter(const std::string& path);

// A failure is one line naming the image and what is wrong with it.
Result<std::unique_ptr<DiscSource>> openNrgImage(const std::string& path);

}  // namespace pelkor
