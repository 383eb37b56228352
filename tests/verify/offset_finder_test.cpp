#include "verify/offset_finder.h"

#include <gtest/gtest.h>

#include <vector>

#include "verify/checksums.h"
#include "verify_fixtures.h"

namespace pelkor {
namespace {

// v1 of the track window that starts `start` samples into `stream`, with
// silence outside the stream: built out and summed the plain way.
uint32_t windowV1(const std::vector<uint8_t>& stream, int64_t start, uint32_t samples, bool first,
                  bool last) {
  std::vector<uint8_t> window(static_cast<std::size_t>(samples) * 4, 0);
  const int64_t streamSamples = static_cast<int64_t>(stream.size() / 4);
  for (uint32_t i = 0; i < samples; ++i) {
    const int64_t at = start + i;
    if (at < 0 || at >= streamSamples) continue;
    for (int b = 0; b < 4; ++b) window[i * 4 + b] = stream[static_cast<std::size_t>(at * 4 + b)];
  }
  TrackChecksums sums(samples, first, last);
  sums.add(window);
  return sums.arV1();
}

struct ShiftCase {
  const char* name;
  int shift;  // where the database's audio lies relative to the rip's window
  bool first, last;
  int64_t trackStart;  // the rip's track start within the recorded stream
};

class FindsTheShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(FindsTheShift, FromTheDatabaseChecksumOfTheShiftedWindow) {
  const ShiftCase& c = GetParam();
  const uint32_t trackSamples = 12 * kSectorSamples;
  // The recorded stream: the track with a little of its neighbours.
  const std::vector<uint8_t> stream = testing::noiseAudio(trackSamples + 8000, 42);
  const uint32_t truth = windowV1(stream, c.trackStart + c.shift, trackSamples, c.first, c.last);
  const std::vector<AccurateRipTrackEntry> database = {{3, 0x01234567, 0}, {8, truth, 0}};

  OffsetSearch search;
  search.recorded = stream;
  search.trackStartSample = c.trackStart;
  search.trackSamples = trackSamples;
  search.isFirstTrack = c.first;
  search.isLastTrack = c.last;
  const auto match = findReadOffset(search, database);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->shift_samples, c.shift);
  EXPECT_EQ(match->confidence, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, FindsTheShift,
    ::testing::Values(ShiftCase{"middle_plus", 667, false, false, 4000},
                      ShiftCase{"middle_minus", -30, false, false, 4000},
                      ShiftCase{"largest_plus", 2940, false, false, 4000},
                      ShiftCase{"largest_minus", -2940, false, false, 4000},
                      ShiftCase{"one", 1, false, false, 4000},
                      ShiftCase{"none", 0, false, false, 4000},
                      // The first track at the start of the recording: silence before it.
                      ShiftCase{"first_track_into_silence", -1200, true, false, 0},
                      ShiftCase{"first_track_later", 48, true, false, 0},
                      // The last track at the end of the recording: silence after it.
                      ShiftCase{"last_track_into_silence", 2000, false, true, 8000},
                      ShiftCase{"whole_disc", -700, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindReadOffset, NothingBeyondTheLargestShiftOrWithoutConfidence) {
  const uint32_t trackSamples = 6 * kSectorSamples;
  const std::vector<uint8_t> stream = testing::noiseAudio(trackSamples + 8000, 5);
  OffsetSearch search;
  search.recorded = stream;
  search.trackStartSample = 4000;
  search.trackSamples = trackSamples;

  const uint32_t tooFar = windowV1(stream, 4000 + 2941, trackSamples, false, false);
  EXPECT_FALSE(findReadOffset(search, std::vector<AccurateRipTrackEntry>{{5, tooFar, 0}}));

  const uint32_t near = windowV1(stream, 4000 + 10, trackSamples, false, false);
  EXPECT_FALSE(findReadOffset(search, std::vector<AccurateRipTrackEntry>{{0, near, 0}}));

  search.maxShift_samples = 5;
  EXPECT_FALSE(findReadOffset(search, std::vector<AccurateRipTrackEntry>{{5, near, 0}}));
}

TEST(FindReadOffset, TheHighestConfidenceWins) {
  const uint32_t trackSamples = 6 * kSectorSamples;
  const std::vector<uint8_t> stream = testing::noiseAudio(trackSamples + 8000, 9);
  OffsetSearch search;
  search.recorded = stream;
  search.trackStartSample = 4000;
  search.trackSamples = trackSamples;
  const std::vector<AccurateRipTrackEntry> database = {
      {2, windowV1(stream, 4000 + 6, trackSamples, false, false), 0},
      {20, windowV1(stream, 4000 - 1500, trackSamples, false, false), 0}};
  const auto match = findReadOffset(search, database);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->shift_samples, -1500);
  EXPECT_EQ(match->confidence, 20);
}

TEST(FindReadOffset, ATrackTooShortToCountFindsNothing) {
  const std::vector<uint8_t> stream = testing::noiseAudio(4000, 1);
  OffsetSearch search;
  search.recorded = stream;
  search.trackSamples = 3000;
  search.isFirstTrack = true;
  search.isLastTrack = true;
  EXPECT_FALSE(findReadOffset(search, std::vector<AccurateRipTrackEntry>{{5, 0, 0}}));
}

// An entry of v2 sums is found through its sector-450 checksum, then proven
// by the whole track's v2 at that shift; a sector-450 checksum that meets
// where the track's sums do not proves nothing.
TEST(FindReadOffset, EntriesOfV2SumsAreFoundThroughSector450) {
  const uint32_t trackSamples = 452 * kSectorSamples;
  const int64_t start = 3000;
  const std::vector<uint8_t> stream = testing::noiseAudio(trackSamples + 6000, 17);
  auto sums = [&](int shift) {
    std::vector<uint8_t> window(stream.begin() + (start + shift) * 4,
                                stream.begin() + (start + shift + trackSamples) * 4);
    TrackChecksums track(trackSamples, false, false);
    track.add(window);
    TrackChecksums sector(kSectorSamples, false, false);
    sector.add(std::span(window).subspan(450 * kSectorSamples * 4, kSectorSamples * 4));
    return std::pair{track.arV2(), sector.arV1()};
  };
  OffsetSearch search;
  search.recorded = stream;
  search.trackStartSample = start;
  search.trackSamples = trackSamples;
  struct Case {
    int shift;
    bool proven;  // the entry's track sum is the one at that shift
    std::optional<int> found;
  };
  for (const Case& c :
       {Case{-667, true, -667}, Case{6, true, 6}, Case{1200, false, std::nullopt}}) {
    SCOPED_TRACE(c.shift);
    auto [v2, frame450] = sums(c.shift);
    if (!c.proven) v2 ^= 1;
    const std::vector<AccurateRipTrackEntry> database = {{4, v2, frame450}};
    const auto match = findReadOffset(search, database);
    EXPECT_EQ(match ? std::optional<int>(match->shift_samples) : std::nullopt, c.found);
  }
}

TEST(OffsetAdvice, SignedBothWays) {
  EXPECT_EQ(offsetAdvice(667),
            "The drive's read offset looks like +667 samples: rip again with --offset=+667.");
  EXPECT_EQ(offsetAdvice(-30),
            "The drive's read offset looks like -30 samples: rip again with --offset=-30.");
}

}  // namespace
}  // namespace pelkor
