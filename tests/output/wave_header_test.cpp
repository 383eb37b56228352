/*
 * Compares the 44 bytes of a built WAV header with values written out by hand. One test fixes the
 * whole header for no audio, a table checks the two size fields across the range of int32_t, and
 * the last builds over an existing header to show that the format fields stay as they were.
 */
#include "output/wave_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelkor {
namespace {

std::string hex(const uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xF];
  }
  return out;
}

TEST(WaveHeader, EmptyRecordingIsExactlyTheseBytes) {
  WaveHeader header;
  header.build(0);
  // The RIFF size is 36 even without audio: it counts the header less its first 8 bytes. The
  // format fields are little-endian PCM, 2 channels, 44100 Hz, 176400 bytes a second, 4 bytes a
  // frame and 16 bits.
  EXPECT_EQ(hex(header.bytes.data(), header.bytes.size()),
            "52 49 46 46 24 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00 "
            "44 AC 00 00 10 B1 02 00 04 00 10 00 64 61 74 61 00 00 00 00");
}

struct SizeCase {
  int32_t audioBytes;
  const char* riffSize;
  const char* dataSize;
};

class WaveHeaderSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WaveHeaderSizes, BothSizeFieldsInTwosComplement) {
  const SizeCase& c = GetParam();
  WaveHeader header;
  header.build(c.audioBytes);
  EXPECT_EQ(hex(header.bytes.data() + WaveHeader::kRiffSizeOffset, 4), c.riffSize);
  EXPECT_EQ(hex(header.bytes.data() + WaveHeader::kDataSizeOffset, 4), c.dataSize);
}

// The first column is the audio size plus 36: 1001 gives 1037, or 0x40D, stored as 0D 04 00 00.
// INT32_MAX plus 36 wraps to 0x80000023.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WaveHeaderSizes,
    ::testing::Values(SizeCase{0, "24 00 00 00", "00 00 00 00"},
                      SizeCase{1001, "0D 04 00 00", "E9 03 00 00"},  // odd: no rounding
                      SizeCase{-1, "23 00 00 00", "FF FF FF FF"},
                      SizeCase{635040, "C4 B0 09 00", "A0 B0 09 00"},  // ten blocks
                      // Wraps without overflow trouble at both ends of the range.
                      SizeCase{INT32_MAX, "23 00 00 80", "FF FF FF 7F"},
                      SizeCase{INT32_MIN, "24 00 00 80", "00 00 00 80"}));

TEST(WaveHeader, RebuildingChangesOnlyTheSizes) {
  WaveHeader first;
  first.build(1001);
  WaveHeader second = first;
  second.build(635040);
  for (std::size_t i = 0; i < WaveHeader::kBytes; ++i) {
    // The data size is the header's last field, so everything from its offset on belongs to it.
    const bool sizeField =
        (i >= WaveHeader::kRiffSizeOffset && i < WaveHeader::kRiffSizeOffset + 4) ||
        i >= WaveHeader::kDataSizeOffset;
    if (!sizeField) {
      EXPECT_EQ(first.bytes[i], second.bytes[i]) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace pelkor
