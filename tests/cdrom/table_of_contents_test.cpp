#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cd/red_book.h"
#include "scripted_drive.h"

namespace pelkor {
namespace {

using testing::ScriptedPlatform;
using testing::ScriptedTrack;

class TableOfContentsTest : public ::testing::Test {
 protected:
  TableOfContentsTest() {
    sp.drive.tracks = testing::evenTracks(10);
    sp.drive.leadOut = 150 + 10 * 9000;
  }

  ScriptedPlatform sp;
  Settings settings;
  CdDevice device{sp.console, sp.dos, settings};
};

TEST(RedBookToFrames, CountsSectorsWithTheLeadIn) {
  struct Case {
    uint8_t minute, second, frame;
    int32_t frames;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, 2, 0, 150},
      {0, 0, 74, 74},
      {1, 0, 0, 4500},
      {74, 0, 0, 333000},
      {79, 59, 74, 79 * 4500 + 59 * 75 + 74},
      {255, 255, 255, 255 * 4500 + 255 * 75 + 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redBookToFrames(c.minute, c.second, c.frame), c.frames)
        << int(c.minute) << ":" << int(c.second) << ":" << int(c.frame);
  }
}

TEST_F(TableOfContentsTest, AudioRunAcrossLayouts) {
  struct Case {
    const char* name;
    std::vector<int> dataTracks;  // of ten
    bool hasAudio;
    int16_t firstAudio, lastAudio;
  };
  const Case cases[] = {
      {"all audio", {}, true, 1, 10},
      {"data track first", {1}, true, 2, 10},
      {"data track last", {10}, true, 1, 9},
      {"data track between", {4}, true, 1, 3},
      {"two data tracks first", {1, 2}, true, 3, 10},
      {"audio only in the middle", {1, 2, 3, 4, 6, 7, 8, 9, 10}, true, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& t : sp.drive.tracks) t.data = false;
    for (int d : c.dataTracks) sp.drive.tracks[d - 1].data = true;
    device.readToc();
    EXPECT_EQ(device.disc().hasAudio, c.hasAudio);
    EXPECT_EQ(device.disc().firstAudioTrack, c.firstAudio);
    EXPECT_EQ(device.disc().lastAudioTrack, c.lastAudio);
    EXPECT_EQ(device.disc().layout.firstTrack, 1);
    EXPECT_EQ(device.disc().layout.lastTrack, 10);
    EXPECT_TRUE(device.disc().tocValid);
  }
}

TEST_F(TableOfContentsTest, FillsStartsAndLeadOut) {
  sp.drive.leadOut = redBookToFrames(74, 0, 0);
  device.readToc();
  EXPECT_EQ(device.disc().layout.leadOutLba, 333000 - 150);
  ASSERT_EQ(device.disc().layout.tracks.size(), 10u);
  for (uint8_t t = 1; t <= 10; ++t) {
    EXPECT_EQ(trackOf(device.disc().layout, t)->startLba, (t - 1) * 9000);
    EXPECT_TRUE(trackOf(device.disc().layout, t)->isAudio);
  }
}

TEST_F(TableOfContentsTest, TrackWhoseQueryFailsIsPassedOver) {
  sp.drive.failingTracks = {1, 5};
  device.readToc();
  EXPECT_TRUE(device.disc().hasAudio);
  EXPECT_EQ(device.disc().firstAudioTrack, 2);
  EXPECT_EQ(device.disc().lastAudioTrack, 10);
  // Its start is what the zeroed block holds, never the previous track's answer.
  EXPECT_EQ(trackOf(device.disc().layout, 5)->startLba, -150);
  EXPECT_EQ(trackOf(device.disc().layout, 6)->startLba, 5 * 9000);
}

TEST_F(TableOfContentsTest, DataOnlyDiscLeavesTheEarlierTableInPlace) {
  device.readToc();
  ASSERT_TRUE(device.disc().tocValid);
  const Disc before = device.disc();
  sp.drive.tracks = {{1, 150, true}, {2, 40000, true}};
  sp.drive.leadOut = 50000;
  device.readToc();
  EXPECT_FALSE(device.disc().hasAudio);
  EXPECT_TRUE(device.disc().tocValid);
  EXPECT_EQ(device.disc().layout.lastTrack, before.layout.lastTrack);
  EXPECT_EQ(device.disc().layout.leadOutLba, before.layout.leadOutLba);
  ASSERT_EQ(device.disc().layout.tracks.size(), before.layout.tracks.size());
  for (std::size_t i = 0; i < before.layout.tracks.size(); ++i) {
    EXPECT_EQ(device.disc().layout.tracks[i].startLba, before.layout.tracks[i].startLba);
  }
}

TEST_F(TableOfContentsTest, DataOnlyDiscFirstNeverValidatesTheTable) {
  for (auto& t : sp.drive.tracks) t.data = true;
  device.readToc();
  EXPECT_FALSE(device.disc().hasAudio);
  EXPECT_FALSE(device.disc().tocValid);
  EXPECT_EQ(sp.drive.countControl(control::kAudioDiskInfo), 1u);
}

TEST_F(TableOfContentsTest, FailedDiskInfoStopsBeforeTrackQueries) {
  sp.drive.failingCodes = {control::kAudioDiskInfo};
  device.readToc();
  EXPECT_FALSE(device.disc().hasAudio);
  EXPECT_FALSE(device.disc().tocValid);
  EXPECT_EQ(sp.drive.countControl(control::kAudioTrackInfo), 0u);
}

TEST_F(TableOfContentsTest, WaitsForASettledDiscWithinABound) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answers;
    uint8_t forever;
    bool queryFails;
    std::size_t queries;
  };
  const Case cases[] = {
      {"settled at once", {}, control::kMediaNotChanged, false, 1},
      {"changed, then settled", {control::kMediaChangedYes}, control::kMediaNotChanged, false, 2},
      {"don't know twice", {0, 0}, control::kMediaNotChanged, false, 3},
      {"never settles", {}, control::kMediaChangedYes, false, 100},
      {"query fails", {}, control::kMediaChangedYes, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sp.drive.log.clear();
    sp.drive.mediaChangedAnswers = c.answers;
    sp.drive.mediaChangedForever = c.forever;
    sp.drive.failingCodes.clear();
    if (c.queryFails) sp.drive.failingCodes.insert(control::kMediaChanged);
    // A device of its own: a table once read stays valid.
    CdDevice fresh{sp.console, sp.dos, settings};
    fresh.readToc();
    EXPECT_EQ(sp.drive.countControl(control::kMediaChanged), c.queries);
    // The wait ends, however it ends, and the table is read after it.
    EXPECT_TRUE(fresh.disc().tocValid);
    EXPECT_EQ(fresh.disc().layout.lastTrack, 10);
  }
}

TEST_F(TableOfContentsTest, TrackNumbersBeyondOneToNinetyNineMakeTheTableUnreadable) {
  struct Case {
    uint8_t lowest, highest;
  };
  const Case cases[] = {{0, 10}, {1, 100}, {1, 255}, {98, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lowest) + " to " + std::to_string(c.highest));
    sp.drive.lowestTrack = c.lowest;
    sp.drive.highestTrack = c.highest;
    sp.drive.tracks.clear();
    for (int t = c.lowest; t <= c.highest; ++t) {
      sp.drive.tracks.push_back({static_cast<uint8_t>(t), 150 + t * 100});
    }
    CdDevice fresh{sp.console, sp.dos, settings};
    fresh.readToc();
    EXPECT_FALSE(fresh.disc().hasAudio);
    EXPECT_FALSE(fresh.disc().tocValid);
    EXPECT_EQ(fresh.disc().layout.lastTrack, 0);
  }
}

TEST_F(TableOfContentsTest, ReversedTrackNumbersGiveNoAudio) {
  sp.drive.lowestTrack = 5;
  sp.drive.highestTrack = 4;
  device.readToc();
  EXPECT_FALSE(device.disc().hasAudio);
  EXPECT_FALSE(device.disc().tocValid);
  EXPECT_EQ(sp.drive.countControl(control::kAudioTrackInfo), 0u);
}

TEST_F(TableOfContentsTest, SpansCountFromTheHsgOrigin) {
  struct Case {
    const char* name;
    std::vector<ScriptedTrack> tracks;
    int32_t leadOut;
    uint8_t track;
    int32_t start, length, toLeadOut;
  };
  const Case cases[] = {
      {"first track at 00:02:00", testing::evenTracks(3), 27150, 1, 0, 9000, 27000},
      {"middle track", testing::evenTracks(3), 27150, 2, 9000, 9000, 18000},
      {"last track runs to the lead-out", testing::evenTracks(3), 27150, 3, 18000, 9000, 9000},
      {"after a data track",
       {{1, 150, true}, {2, 12150}, {3, 20000}},
       30000,
       2,
       12000,
       7850,
       17850},
      // Audio before track 1: its start is still track 1's own HSG address.
      {"hidden track before track 1", {{1, 2400}, {2, 11400}}, 20000, 1, 2250, 9000, 17600},
      {"after a hidden track", {{1, 2400}, {2, 11400}}, 20000, 2, 11250, 8600, 8600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sp.drive.tracks = c.tracks;
    sp.drive.leadOut = c.leadOut;
    device.readToc();
    TrackSpan span;
    EXPECT_TRUE(device.trackSpan(c.track, span));
    EXPECT_EQ(span.start, c.start);
    EXPECT_EQ(span.length, c.length);
    EXPECT_EQ(span.toLeadOut, c.toLeadOut);
    EXPECT_EQ(device.lastStatus() & request::kStatusError, 0);
  }
}

TEST_F(TableOfContentsTest, SpanComputesNothingWhenItsConditionFails) {
  const TrackSpan stale{1234, 5678, 4321};
  // No table yet: not even the media-changed query is sent.
  TrackSpan span = stale;
  EXPECT_FALSE(device.trackSpan(1, span));
  EXPECT_EQ(span.start, 0);
  EXPECT_EQ(span.length, 0);
  EXPECT_EQ(span.toLeadOut, stale.toLeadOut);
  EXPECT_TRUE(sp.drive.log.empty());

  device.readToc();
  struct Case {
    const char* name;
    uint8_t mediaChanged;
    bool hasAudio;
    uint8_t track;
  };
  const Case cases[] = {
      {"disc changed", control::kMediaChangedYes, true, 2},
      {"don't know", control::kMediaDontKnow, true, 2},
      {"no audio", control::kMediaNotChanged, false, 2},
      {"track 0", control::kMediaNotChanged, true, 0},
      {"beyond the last track", control::kMediaNotChanged, true, 11},
      {"beyond the table", control::kMediaNotChanged, true, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table stays read; the tracks are looked at again.
    for (ScriptedTrack& t : sp.drive.tracks) t.data = !c.hasAudio;
    device.findAudioTracks();
    ASSERT_TRUE(device.disc().tocValid);
    sp.drive.mediaChangedAnswers = {c.mediaChanged};
    span = stale;
    EXPECT_FALSE(device.trackSpan(c.track, span));
    EXPECT_EQ(span.start, 0);
    EXPECT_EQ(span.length, 0);
    EXPECT_EQ(span.toLeadOut, stale.toLeadOut);
  }
}

TEST_F(TableOfContentsTest, SpanLeavesTheMediaChangedStatusForTheCaller) {
  device.readToc();
  sp.drive.failingCodes = {control::kMediaChanged};
  TrackSpan span;
  EXPECT_FALSE(device.trackSpan(1, span));
  EXPECT_NE(device.lastStatus() & request::kStatusError, 0);
  EXPECT_EQ(span.length, 0);
}

TEST_F(TableOfContentsTest, StopsPlayUnlessPaused) {
  struct Case {
    const char* name;
    bool hasAudio;
    uint16_t audioStatus;
    std::size_t statusQueries, stops;
  };
  const Case cases[] = {
      {"playing", true, 0, 1, 1},
      {"paused", true, control::kAudioStatusPaused, 1, 0},
      {"no audio", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (ScriptedTrack& t : sp.drive.tracks) t.data = !c.hasAudio;
    device.readToc();
    sp.drive.log.clear();
    sp.drive.audioStatus = c.audioStatus;
    device.stopAudioIfNotPaused();
    EXPECT_EQ(sp.drive.countControl(control::kAudioStatusInfo), c.statusQueries);
    EXPECT_EQ(sp.drive.countCommand(request::kStopAudio), c.stops);
  }
}

}  // namespace
}  // namespace pelkor
