#include "recorder/rip_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelkor {
namespace {

constexpr uint64_t kSector = 2352;

TrackInfo track(uint8_t number, int32_t start, bool audio = true, uint8_t session = 1) {
  TrackInfo t;
  t.number = number;
  t.startLba = start;
  t.isAudio = audio;
  t.session = session;
  return t;
}

DiscLayout disc(std::vector<TrackInfo> tracks, int32_t leadOut) {
  DiscLayout d;
  d.firstTrack = tracks.front().number;
  d.lastTrack = tracks.back().number;
  d.tracks = std::move(tracks);
  d.leadOutLba = leadOut;
  return d;
}

TEST(RipPlan, EachTrackRunsFromItsStartToTheNextWithThePregapBeforeIt) {
  DiscLayout d = disc({track(1, 0), track(2, 300), track(3, 500)}, 650);
  d.tracks[2].pregapLba = 450;
  const RipPlan plan = planRip(d, 2, 350 * kSector, 0);
  ASSERT_EQ(plan.tracks.size(), 2u);
  EXPECT_EQ(plan.startLba, 300);
  EXPECT_EQ(plan.totalBytes, 350 * kSector);
  EXPECT_EQ(plan.tracks[0].number, 2);
  EXPECT_EQ(plan.tracks[0].startByte, 0u);
  EXPECT_EQ(plan.tracks[0].bytes, 200 * kSector);  // its pregap's 50 sectors included
  EXPECT_EQ(plan.tracks[1].startByte, 200 * kSector);
  EXPECT_EQ(plan.tracks[1].pregapSector, 150);
  EXPECT_TRUE(plan.tracks[1].lastAudioOfDisc);
  EXPECT_FALSE(plan.tracks[0].firstOfDisc);
}

TEST(RipPlan, AnEnhancedCdsAudioEndsBeforeItsDataSession) {
  const DiscLayout d = disc({track(1, 0), track(2, 20000), track(3, 40000, false, 2)}, 50000);
  // The stream, as the table of contents measures it, runs to the data track.
  const RipPlan plan = planRip(d, 2, 20000 * kSector, 0);
  ASSERT_EQ(plan.tracks.size(), 1u);
  EXPECT_EQ(plan.totalBytes, (40000 - 11400 - 20000) * kSector);
  EXPECT_EQ(plan.tracks[0].bytes, plan.totalBytes);
}

TEST(RipPlan, AHiddenTrackComesFirstAndTrackOneFollowsIt) {
  const DiscLayout d = disc({track(1, 150), track(2, 450)}, 600);
  EXPECT_EQ(hiddenTrackSectors(d), 150);
  const RipPlan plan = planRip(d, 1, 600 * kSector, 150);
  ASSERT_EQ(plan.tracks.size(), 3u);
  EXPECT_TRUE(plan.hiddenTrack);
  EXPECT_EQ(plan.startLba, 0);
  EXPECT_EQ(plan.tracks[0].number, 0);
  EXPECT_EQ(plan.tracks[0].bytes, 150 * kSector);
  EXPECT_EQ(plan.tracks[1].startByte, 150 * kSector);
  EXPECT_EQ(plan.tracks[2].startByte, 450 * kSector);
}

TEST(RipPlan, AShortRecordingCutsTheTracksItDoesNotReach) {
  const DiscLayout d = disc({track(1, 0), track(2, 100), track(3, 200)}, 300);
  const RipPlan plan = planRip(d, 1, 150 * kSector, 0);
  ASSERT_EQ(plan.tracks.size(), 2u);
  EXPECT_EQ(plan.tracks[0].bytes, 100 * kSector);
  EXPECT_EQ(plan.tracks[1].bytes, 50 * kSector);
}

TEST(RipPlan, NoHiddenTrackWhereTrackOneStartsTheDiscOrIsData) {
  EXPECT_EQ(hiddenTrackSectors(disc({track(1, 0), track(2, 100)}, 200)), 0);
  EXPECT_EQ(hiddenTrackSectors(disc({track(1, 150, false), track(2, 300)}, 400)), 0);
}

}  // namespace
}  // namespace pelkor
