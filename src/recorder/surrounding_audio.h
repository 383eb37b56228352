#pragma once
// The disc's audio beside a recording, read again for the read-offset
// search: a track at the recording's edge matches shifted only with the
// samples the drive holds beyond it. It is read through the reader the rip
// used, put in place by recorded bytes beside it (a drive that lands off
// target delivers it shifted), and is silence where the disc holds no audio.

#include <cstdint>
#include <span>
#include <vector>

#include "cd/sizes.h"
#include "recorder/rip_checks.h"
#include "stream/sector_reader.h"

namespace pelkor {

// Where the stream lies on the disc.
struct StreamOnDisc {
  // The disc's byte, as the reader delivers sectors, that the stream's byte 0 holds.
  int64_t startByte = 0;
  // The disc's audio, [audioStart, audioEnd) in sectors: nothing else is asked for.
  int32_t audioStart = 0;
  int32_t audioEnd = 0;
};

// How far off target a read may land and still be put in place, in bytes.
constexpr int64_t kSurroundingSlackBytes = 2 * int64_t{kSectorBytes};

// `count` bytes of the stream from `startByte` on, read with one request of
// at most a block through `reader` into `block` (kBlockBytes); `known`, the
// recorded bytes at `knownByte`, must lie within a sector of them. Empty
// when the read fails or does not fit a block.
std::vector<uint8_t> readSurrounding(SectorReader& reader, std::span<uint8_t> block,
                                     const StreamOnDisc& place, int64_t startByte, uint64_t count,
                                     int64_t knownByte, std::span<const uint8_t> known);

}  // namespace pelkor
