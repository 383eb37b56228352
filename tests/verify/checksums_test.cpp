#include "verify/checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "verify_fixtures.h"

namespace pelkor {
namespace {

using testing::noiseAudio;
using testing::runCommand;
using testing::shellQuoted;

std::string upperHex(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

bool haveOracle() {
  int status = 0;
  runCommand("accuraterip-checksum --version 2>/dev/null", &status);
  return status == 0;
}

// Feeds the audio in uneven pieces so that samples straddle calls.
TrackChecksums checksumsInPieces(const std::vector<uint8_t>& audio, bool first, bool last) {
  TrackChecksums sums(static_cast<uint32_t>(audio.size() / 4), first, last);
  static constexpr std::size_t kPieces[] = {1, 7, 2, 4093, 3, 65536, 5};
  std::size_t at = 0;
  for (std::size_t i = 0; at < audio.size(); ++i) {
    const std::size_t n = std::min(kPieces[i % std::size(kPieces)], audio.size() - at);
    EXPECT_EQ(sums.add(std::span(audio).subspan(at, n)), n);
    at += n;
  }
  return sums;
}

// A generated three-track disc; each track checked against whipper's
// accuraterip-checksum and Python's zlib.crc32 on a WAV file of it.
TEST(TrackChecksums, AgreeWithTheOraclesOnFirstMiddleAndLastTrack) {
  if (!haveOracle()) GTEST_SKIP() << "accuraterip-checksum is not installed";
  const uint32_t sectors[] = {30, 11, 25};
  testing::TempDir dir;
  for (int t = 0; t < 3; ++t) {
    const std::vector<uint8_t> audio = noiseAudio(sectors[t] * kSectorSamples, 100 + t);
    const auto wav = dir.path() / ("track " + std::to_string(t + 1) + ".wav");
    testing::writeWav(wav, audio);

    const TrackChecksums sums = checksumsInPieces(audio, t == 0, t == 2);
    ASSERT_TRUE(sums.complete());
    const std::string args = shellQuoted(wav.string()) + " " + std::to_string(t + 1) + " 3";
    EXPECT_EQ(upperHex(sums.arV1()), runCommand("accuraterip-checksum --accuraterip-v1 " + args))
        << "track " << t + 1;
    EXPECT_EQ(upperHex(sums.arV2()), runCommand("accuraterip-checksum --accuraterip-v2 " + args))
        << "track " << t + 1;
    EXPECT_NE(sums.arV1(), sums.arV2());  // full-scale noise: the high halves count

    const std::string crc =
        runCommand(testing::systemPython() + " -c " +
                   shellQuoted("import sys,zlib;d=open(sys.argv[1],'rb').read()[44:];"
                               "print('%08X'%zlib.crc32(d))") +
                   " " + shellQuoted(wav.string()));
    EXPECT_EQ(upperHex(sums.crc32()), crc) << "track " << t + 1;
  }
}

// A single sample at the edges of the skipped ranges shows exactly which
// positions count: the oracle says the first 2939 samples of the first
// track and the last 2940 of the last are left out.
TEST(TrackChecksums, SkipsExactlyTheEdgesOfTheDisc) {
  struct Case {
    uint32_t index;  // 0-based sample that is non-zero
    bool first, last;
    uint32_t v1;
  };
  const uint32_t n = 20 * kSectorSamples;
  const Case cases[] = {
      {2937, true, false, 0},
      {2938, true, false, 0},
      {2939, true, false, 2940},
      {0, false, false, 1},
      {n - 2941, false, true, n - 2940},
      {n - 2940, false, true, 0},
      {n - 1, false, true, 0},
      {n - 1, false, false, n},
      {2938, true, true, 0},
      {n - 2941, true, true, n - 2940},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> audio(n * 4);
    audio[c.index * 4] = 1;
    TrackChecksums sums(n, c.first, c.last);
    sums.add(audio);
    EXPECT_EQ(sums.arV1(), c.v1) << "sample " << c.index << " first " << c.first << " last "
                                 << c.last;
  }
}

TEST(TrackChecksums, TakesNoMoreThanTheTrackAndSaysWhenItIsComplete) {
  const std::vector<uint8_t> audio = noiseAudio(1000, 7);
  TrackChecksums sums(600, false, false);
  EXPECT_EQ(sums.add(std::span(audio).first(10)), 10u);  // two and a half samples
  EXPECT_FALSE(sums.complete());
  EXPECT_EQ(sums.samplesSeen(), 2u);
  // The rest of the stream: only what completes the track is taken.
  EXPECT_EQ(sums.add(std::span(audio).subspan(10)), 600u * 4 - 10);
  EXPECT_TRUE(sums.complete());
  EXPECT_EQ(sums.add(std::span(audio).first(4)), 0u);

  TrackChecksums whole(600, false, false);
  whole.add(std::span(audio).first(2400));
  EXPECT_EQ(sums.crc32(), whole.crc32());
  EXPECT_EQ(sums.arV1(), whole.arV1());
  EXPECT_EQ(sums.arV2(), whole.arV2());
  EXPECT_EQ(whole.crc32(), crc32Update(0, std::span(audio).first(2400)));
}

TEST(TrackChecksums, ATrackShorterThanTheSkipsCountsNothing) {
  const std::vector<uint8_t> audio = noiseAudio(2000, 3);
  TrackChecksums sums(2000, true, true);
  sums.add(audio);
  EXPECT_TRUE(sums.complete());
  EXPECT_EQ(sums.arV1(), 0u);
  EXPECT_EQ(sums.arV2(), 0u);
  EXPECT_NE(sums.crc32(), 0u);  // the CRC covers every byte all the same
}

TEST(TrackChecksums, Crc32OfTheCheckString) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32Update(0, std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())),
            0xCBF43926u);
}

}  // namespace
}  // namespace pelkor
