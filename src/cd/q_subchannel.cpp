#include "cd/q_subchannel.h"

namespace pelkor {
namespace {

constexpr uint8_t kModePosition = 1;
constexpr uint8_t kModeCatalog = 2;
constexpr uint8_t kModeIsrc = 3;
constexpr std::size_t kDataBytes = 10;

bool isBcd(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }
int fromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Bytes 1 to 8, the 64 bits between the mode and the AFRAME.
uint64_t payloadBits(const QFrame& q) {
  uint64_t bits = 0;
  for (std::size_t i = 1; i <= 8; ++i) bits = bits << 8 | q[i];
  return bits;
}

// An ISRC's country and owner characters: six bits, "0" to "9" as 0 to 9,
// "A" to "Z" from 0x11.
std::optional<char> isrcCharacter(unsigned code) {
  if (code <= 9) return static_cast<char>('0' + code);
  if (code >= 0x11 && code <= 0x2A) return static_cast<char>('A' + (code - 0x11));
  return std::nullopt;
}

}  // namespace

QFrame qFrameOfRaw(std::span<const uint8_t, kRawSubchannelBytes> raw) {
  QFrame q{};
  for (std::size_t i = 0; i < kRawSubchannelBytes; ++i) {
    if (raw[i] & 0x40) q[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return q;
}

QSector qSectorOfRaw(std::span<const uint8_t, kRawSubchannelBytes> raw) {
  std::size_t set = 0;
  for (const uint8_t b : raw) set += (b & 0x80) != 0;
  return {qFrameOfRaw(raw), set * 2 > kRawSubchannelBytes};
}

bool qCrcHolds(const QFrame& q) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < kDataBytes; ++i) {
    crc ^= static_cast<uint16_t>(q[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  const uint16_t stored = static_cast<uint16_t>(q[10] << 8 | q[11]);
  return static_cast<uint16_t>(~crc) == stored;
}

std::optional<QPosition> qPosition(const QFrame& q) {
  if (qMode(q) != kModePosition || !isBcd(q[2])) return std::nullopt;
  QPosition at;
  at.track = q[1] == 0xAA ? 0xAA : static_cast<uint8_t>(isBcd(q[1]) ? fromBcd(q[1]) : 0);
  at.index = static_cast<uint8_t>(fromBcd(q[2]));
  if (at.track == 0) return std::nullopt;
  return at;
}

std::optional<std::string> qIsrc(const QFrame& q) {
  if (qMode(q) != kModeIsrc || !qCrcHolds(q)) return std::nullopt;
  // Five six-bit characters, two zero bits, seven BCD digits, four zero bits.
  const uint64_t bits = payloadBits(q);
  if ((bits >> 32 & 0x3) != 0 || (bits & 0xF) != 0) return std::nullopt;
  std::string isrc;
  for (int i = 0; i < 5; ++i) {
    const std::optional<char> c = isrcCharacter(static_cast<unsigned>(bits >> (58 - 6 * i) & 0x3F));
    if (!c) return std::nullopt;
    isrc += *c;
  }
  for (int i = 0; i < 7; ++i) {
    const auto digit = static_cast<unsigned>(bits >> (28 - 4 * i) & 0xF);
    if (digit > 9) return std::nullopt;
    isrc += static_cast<char>('0' + digit);
  }
  return isrc;
}

std::optional<std::string> qCatalog(const QFrame& q) {
  if (qMode(q) != kModeCatalog || !qCrcHolds(q)) return std::nullopt;
  // Thirteen BCD digits, then twelve zero bits.
  const uint64_t bits = payloadBits(q);
  if ((bits & 0xFFF) != 0) return std::nullopt;
  std::string catalog;
  for (int i = 0; i < 13; ++i) {
    const auto digit = static_cast<unsigned>(bits >> (60 - 4 * i) & 0xF);
    if (digit > 9) return std::nullopt;
    catalog += static_cast<char>('0' + digit);
  }
  return catalog;
}

}  // namespace pelkor
