#pragma once
// Pregaps from the Q sub-channel: a drive's table of contents has only the
// INDEX 01 of each track, and where its INDEX 00 begins is found by asking
// the Q sub-channel of a few sectors before it.

#include <cstdint>
#include <functional>
#include <optional>

#include "cd/disc.h"
#include "discs/drive_commands.h"

namespace pelkor {

// The Q position of a sector; nullopt where the drive gives none.
using QReader = std::function<std::optional<QPosition>(int32_t lba)>;

// Sets the pregap of every audio track that has none yet and whose sectors
// before INDEX 01 the Q sub-channel gives to it: a search that widens from
// the track's start and then halves, a handful of reads a track (one where
// there is no pregap). Track 1's pregap starts at the disc's start. A
// pregap whose first sector carries another Q mode is found a sector late.
void findPregaps(DiscLayout& disc, const QReader& q);

}  // namespace pelkor
