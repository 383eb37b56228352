// The peak level: the largest sample magnitude of a track, whatever pieces
// its bytes come in.

#include "verify/peak_level.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace pelkor::testing {
namespace {

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

uint32_t peakInPieces(const std::vector<uint8_t>& bytes, const std::vector<std::size_t>& cuts) {
  PeakLevel peak;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    peak.add(std::span(bytes).subspan(from, cut - from));
    from = cut;
  }
  peak.add(std::span(bytes).subspan(from));
  return peak.peak();
}

// Samples where the extreme lies at the start, inside a long run, or in the
// last few; -32768 has the magnitude 32768; pieces cut anywhere, inside a
// sample too, give the same peak.
TEST(PeakLevel, TheLargestMagnitudeWhereverItLiesAndHoweverTheBytesAreCut) {
  struct Case {
    const char* what;
    std::size_t samples;
    std::size_t at;  // where `value` stands among small samples
    int16_t value;
    uint32_t peak;
  };
  const Case cases[] = {
      {"small samples only", 1000, 0, 0, 3},
      {"the lowest sample, first", 1000, 0, -32768, 32768},
      {"the lowest sample, inside a run", 1000, 517, -32768, 32768},
      {"the lowest sample, among the last", 1000, 998, -32768, 32768},
      {"the highest, inside a run", 1000, 300, 32767, 32767},
      {"the highest, among the last", 1001, 1000, 32767, 32767},
      {"negative, larger than any positive", 64, 40, -20000, 20000},
      {"positive, in a short piece", 7, 3, 12345, 12345},
      {"one sample", 1, 0, -5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> samples(c.samples);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      samples[k] = static_cast<int16_t>(static_cast<int>(k % 7) - 3);
    }
    if (c.value != 0) samples[c.at] = c.value;
    const std::vector<uint8_t> bytes = bytesOf(samples);
    EXPECT_EQ(peakInPieces(bytes, {}), c.peak);
    EXPECT_EQ(peakInPieces(bytes, {1}), c.peak);
    EXPECT_EQ(peakInPieces(bytes, {bytes.size() / 2 | 1}), c.peak);
    std::vector<std::size_t> everyByte;
    for (std::size_t k = 1; k < bytes.size(); ++k) everyByte.push_back(k);
    EXPECT_EQ(peakInPieces(bytes, everyByte), c.peak);
  }
}

// Random samples in random pieces against the plain definition.
TEST(PeakLevel, AgreesWithThePlainMaximumOnRandomPieces) {
  std::mt19937 rng(19);
  for (int round = 0; round < 200; ++round) {
    std::vector<int16_t> samples(rng() % 300);
    const int range = 1 + static_cast<int>(rng() % 32768);
    uint32_t plain = 0;
    for (int16_t& s : samples) {
      s = static_cast<int16_t>(static_cast<int>(rng() % (2u * range)) - range);
      plain = std::max<uint32_t>(plain, static_cast<uint32_t>(std::abs(int{s})));
    }
    const std::vector<uint8_t> bytes = bytesOf(samples);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; !bytes.empty();) {
      at += 1 + rng() % 80;
      if (at >= bytes.size()) break;
      cuts.push_back(at);
    }
    ASSERT_EQ(peakInPieces(bytes, cuts), plain) << "round " << round;
  }
}

}  // namespace
}  // namespace pelkor::testing
