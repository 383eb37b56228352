#pragma once
// Pregaps from the Q sub-channel: a drive's table of contents has only the
// INDEX 01 of each track, and where its INDEX 00 begins is found by asking
// the Q sub-channel of a few sectors before it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "cd/disc.h"
#include "cd/q_subchannel.h"

namespace pelkor {

// The Q position of a sector; nullopt where the drive gives none.
using QReader = std::function<std::optional<QPosition>(int32_t lba)>;

// Where the pregap of audio track disc.tracks[i] begins; nullopt without
// one. Track 1's starts at the disc's start. The sectors on either side of
// the usual two seconds before INDEX 01 are asked first, the farthest first,
// so that the reads start before the pregap and move on forward; where the
// edge lies elsewhere, a search widens from the nearest sector known to lie
// in the track and then halves (one more read where there is no pregap). A
// sector the reader gives no position for is passed over: a pregap that
// starts on one is found a sector late unless the reader places it.
std::optional<int32_t> pregapOf(const DiscLayout& disc, std::size_t i, const QReader& q);

// Sets the pregap of every audio track that has none yet, as pregapOf finds it.
void findPregaps(DiscLayout& disc, const QReader& q);

}  // namespace pelkor
