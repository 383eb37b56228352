#pragma once
// What the sub-channels of a disc carry, made from its layout: the Q
// sub-channel's position (track, index 00 in a pregap and 01 after it,
// relative and absolute time), the catalogue number (mode 2) and the ISRCs
// (mode 3), each with its CRC; the P-W sub-channels as READ CD returns them;
// and the CD-Text packs of the lead-in.

#include <array>
#include <cstdint>
#include <vector>

#include "cd/disc.h"

namespace pelkor::vdrive {

using QFrame = std::array<uint8_t, 12>;  // ten bytes and the CRC

// Where a sector lies: its track (0xAA in the lead-out), index and the
// distance from the track's INDEX 01 (counting down in the pregap).
struct QPosition {
  uint8_t track = 0;
  uint8_t index = 1;
  int32_t relative = 0;
  uint8_t control = 0;
};

// The control nibble of a track: data, copy permitted, pre-emphasis, four channels.
uint8_t controlOf(const TrackInfo& track);

QPosition positionOf(const DiscLayout& disc, int32_t lba);

// CRC-16 of the sub-channel Q and of CD-Text packs: CCITT, inverted.
uint16_t subchannelCrc(const uint8_t* bytes, std::size_t count);

uint8_t toBcd(int value);

QFrame positionQ(const DiscLayout& disc, int32_t lba);
QFrame catalogQ(const DiscLayout& disc, int32_t lba);
QFrame isrcQ(const DiscLayout& disc, int32_t lba);

// The Q frame the disc carries at `lba`: a catalogue number in sector 10 of
// every hundred when the disc has one, a track's ISRC in sector 50 of every
// hundred, its position everywhere else.
QFrame qAt(const DiscLayout& disc, int32_t lba);

// The 96 bytes of raw P-W sub-channel: P set in pregaps and the lead-out,
// Q bit by bit, R-W empty.
std::array<uint8_t, 96> rawSubchannel(const DiscLayout& disc, int32_t lba);

// The CD-Text packs (18 bytes each) of the album and track titles and
// performers, block 0 in ISO-8859-1, with the three size packs; empty
// without any text.
std::vector<uint8_t> cdTextPacks(const DiscLayout& disc);

}  // namespace pelkor::vdrive
