#pragma once
// The Q sub-channel of a sector as the Red Book lays it out: the control and
// mode nibbles, nine bytes of the mode's data, an AFRAME in modes 2 and 3, and
// a CRC-16 stored inverted. Mode 1 tells where the sector lies (track, index),
// mode 2 carries the media catalogue number, mode 3 the track's ISRC; a disc
// that has them carries each in at least one of every 100 sectors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pelkor {

inline constexpr std::size_t kQFrameBytes = 12;         // ten of data, two of CRC
inline constexpr std::size_t kRawSubchannelBytes = 96;  // P-W, one bit of each a byte
// A disc with a catalogue number or ISRC carries it in this many sectors at most.
inline constexpr int32_t kQIdentifierSpacing_sectors = 100;

using QFrame = std::array<uint8_t, kQFrameBytes>;

// Where the Q sub-channel of a sector says it lies.
struct QPosition {
  uint8_t track = 0;  // 1 to 99; 0xAA in the lead-out
  uint8_t index = 1;  // 0 in a pregap
};

// The Q bits of raw P-W sub-channel (bit 6 of each byte), first bit first.
QFrame qFrameOfRaw(std::span<const uint8_t, kRawSubchannelBytes> raw);

// A sector's Q frame and, where the drive gives raw P-W, its P flag: set
// through the pauses (pregaps, the lead-out), clear through the music.
struct QSector {
  QFrame q{};
  std::optional<bool> pause;  // nullopt: formatted Q, which has no P
};

// The Q frame of raw P-W and its P flag (bit 7 of each byte), as most of
// the sector's 96 bits tell it.
QSector qSectorOfRaw(std::span<const uint8_t, kRawSubchannelBytes> raw);

// Whether the frame's CRC (CCITT over the ten data bytes, inverted) holds.
bool qCrcHolds(const QFrame& q);

// The mode nibble: 1 position, 2 catalogue number, 3 ISRC.
inline uint8_t qMode(const QFrame& q) { return q[0] & 0x0F; }

// A mode 1 frame's track and index; nullopt for other modes and fields that
// are not BCD. The CRC is not asked: a drive's formatted Q may carry none.
std::optional<QPosition> qPosition(const QFrame& q);

// A mode 3 frame's ISRC, 12 letters and digits; nullopt for other modes, a
// CRC that does not hold, a character outside the ISRC's set or a digit
// that is not one.
std::optional<std::string> qIsrc(const QFrame& q);

// A mode 2 frame's catalogue number, 13 digits; nullopt for other modes, a
// CRC that does not hold or a nibble that is no digit.
std::optional<std::string> qCatalog(const QFrame& q);

}  // namespace pelkor
