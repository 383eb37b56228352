// Q sub-channel frames decoded as the Red Book lays them out: positions,
// ISRCs and catalogue numbers from frames written out byte by byte (their
// CRCs computed apart from the decoder), frames with a bad CRC or of another
// mode passed over, and the Q bits taken out of raw P-W sub-channel.

#include "cd/q_subchannel.h"

#include <gtest/gtest.h>

namespace pelkor {
namespace {

// Mode 3, USRC17607839, AFRAME 42.
constexpr QFrame kIsrc = {0x03, 0x96, 0x38, 0x93, 0x04, 0x76, 0x07, 0x83, 0x90, 0x42, 0x71, 0x1A};
// Mode 2, 4006381333931, AFRAME 10.
constexpr QFrame kCatalog = {0x02, 0x40, 0x06, 0x38, 0x13, 0x33,
                             0x93, 0x10, 0x00, 0x10, 0x0E, 0x0E};
// Mode 1: track 2, index 0, relative 00:01:74, absolute 00:42:10.
constexpr QFrame kPregap = {0x01, 0x02, 0x00, 0x00, 0x01, 0x74, 0x00, 0x00, 0x42, 0x10, 0xFE, 0x62};

QFrame withByte(QFrame q, std::size_t at, uint8_t value) {
  q[at] = value;
  return q;
}

TEST(QSubchannel, DecodesIsrcsAndCatalogueNumbersOnlyFromSoundFramesOfTheirMode) {
  struct Row {
    const char* name;
    QFrame frame;
    std::optional<std::string> isrc;
    std::optional<std::string> catalog;
  };
  const Row rows[] = {
      {"an ISRC", kIsrc, "USRC17607839", std::nullopt},
      {"an ISRC of a copy-permitted track",
       {0x23, 0x5D, 0x24, 0x69, 0x54, 0x00, 0x00, 0x35, 0x10, 0x42, 0xFA, 0x6F},
       "GBAYE0000351",
       std::nullopt},
      {"a catalogue number", kCatalog, std::nullopt, "4006381333931"},
      {"an ISRC whose CRC fails", withByte(kIsrc, 11, 0x1B), std::nullopt, std::nullopt},
      {"an ISRC with a bit flipped", withByte(kIsrc, 5, 0x77), std::nullopt, std::nullopt},
      {"a catalogue number whose CRC fails", withByte(kCatalog, 10, 0x0F), std::nullopt,
       std::nullopt},
      {"a position", kPregap, std::nullopt, std::nullopt},
      // Six-bit codes between the digits and the letters, and past Z.
      {"a character code 0x0A",
       {0x03, 0x94, 0xA8, 0x93, 0x04, 0x76, 0x07, 0x83, 0x90, 0x42, 0x77, 0x48},
       std::nullopt,
       std::nullopt},
      {"a character code 0x2B",
       {0x03, 0x96, 0xB8, 0x93, 0x04, 0x76, 0x07, 0x83, 0x90, 0x42, 0x8C, 0x9B},
       std::nullopt,
       std::nullopt},
      {"an ISRC digit of 10",
       {0x03, 0x96, 0x38, 0x93, 0x04, 0x76, 0x0A, 0x83, 0x90, 0x42, 0x48, 0x9C},
       std::nullopt,
       std::nullopt},
      {"an ISRC whose closing zero bits are not",
       {0x03, 0x96, 0x38, 0x93, 0x04, 0x76, 0x07, 0x83, 0x91, 0x42, 0x42, 0x2B},
       std::nullopt,
       std::nullopt},
      {"a catalogue digit of 11",
       {0x02, 0x40, 0x06, 0x38, 0x13, 0x33, 0x9B, 0x10, 0x00, 0x10, 0x8B, 0xCD},
       std::nullopt,
       std::nullopt},
      // The ISRC's bytes under the catalogue number's mode, and the other way.
      {"an ISRC's bytes in mode 2", withByte(kIsrc, 0, 0x02), std::nullopt, std::nullopt},
      {"a catalogue number's bytes in mode 3", withByte(kCatalog, 0, 0x03), std::nullopt,
       std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(qIsrc(r.frame), r.isrc);
    EXPECT_EQ(qCatalog(r.frame), r.catalog);
  }
}

TEST(QSubchannel, ChecksTheInvertedCrcOfTheTenDataBytes) {
  EXPECT_TRUE(qCrcHolds(kIsrc));
  EXPECT_TRUE(qCrcHolds(kCatalog));
  EXPECT_TRUE(qCrcHolds(kPregap));
  // Stored the right way round instead of inverted.
  EXPECT_FALSE(qCrcHolds(withByte(withByte(kPregap, 10, 0x01), 11, 0x9D)));
  EXPECT_FALSE(qCrcHolds(withByte(kPregap, 9, 0x11)));
  EXPECT_FALSE(qCrcHolds(QFrame{}));
}

TEST(QSubchannel, ReadsTheTrackAndIndexOfAPositionFrame) {
  struct Row {
    const char* name;
    QFrame frame;
    std::optional<uint8_t> track;
    uint8_t index;
  };
  const Row rows[] = {
      {"a pregap", kPregap, 2, 0},
      {"the lead-out",
       {0x01, 0xAA, 0x01, 0x00, 0x00, 0x00, 0x00, 0x74, 0x00, 0x00, 0x24, 0x77},
       0xAA,
       1},
      {"track 12 index 1, BCD", withByte(withByte(kPregap, 1, 0x12), 2, 0x01), 12, 1},
      {"an index that is no BCD", withByte(kPregap, 2, 0x1A), std::nullopt, 0},
      {"track 0", withByte(kPregap, 1, 0x00), std::nullopt, 0},
      {"an ISRC", kIsrc, std::nullopt, 0},
      {"a catalogue number", kCatalog, std::nullopt, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<QPosition> at = qPosition(r.frame);
    ASSERT_EQ(at.has_value(), r.track.has_value());
    if (!at) continue;
    EXPECT_EQ(at->track, *r.track);
    EXPECT_EQ(at->index, r.index);
  }
}

TEST(QSubchannel, TakesTheQBitsOutOfRawSubchannel) {
  // P set throughout (a pause) and R to W busy with something else.
  std::array<uint8_t, kRawSubchannelBytes> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const bool q = (kIsrc[i / 8] >> (7 - i % 8)) & 1;
    raw[i] = static_cast<uint8_t>(0x80 | (q ? 0x40 : 0) | (i * 7 & 0x3F));
  }
  const QFrame q = qFrameOfRaw(raw);
  EXPECT_EQ(q, kIsrc);
  EXPECT_EQ(qIsrc(q), "USRC17607839");
  EXPECT_EQ(qSectorOfRaw(raw).q, kIsrc);
}

// The P flag is what most of the sector's 96 bits say, so a few bits read
// wrong do not turn a pause into music or back.
TEST(QSubchannel, TakesThePFlagFromMostOfItsBits) {
  struct Row {
    std::size_t set;  // bits of P set
    bool pause;
  };
  const Row rows[] = {{0, false}, {5, false}, {48, false}, {49, true}, {91, true}, {96, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    std::array<uint8_t, kRawSubchannelBytes> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const bool q = (kIsrc[i / 8] >> (7 - i % 8)) & 1;
      // The set bits spread over the sector, not all at its start.
      const bool p = (i * 37 % kRawSubchannelBytes) < r.set;
      raw[i] = static_cast<uint8_t>((p ? 0x80 : 0) | (q ? 0x40 : 0));
    }
    const QSector sector = qSectorOfRaw(raw);
    EXPECT_EQ(sector.pause, r.pause);
    EXPECT_EQ(sector.q, kIsrc);
  }
}

}  // namespace
}  // namespace pelkor
