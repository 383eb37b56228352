#include "synthetic/in_memory_disc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cd/sizes.h"

namespace pelkor {
namespace {

TEST(SyntheticDisc, LayoutPlacesTracksBackToBackAfterThePregap) {
  auto disc = makeSyntheticDisc({{40}, {30, TrackKind::data}, {20, TrackKind::silence}}, 4, 15);
  std::optional<DiscLayout> layout = disc->layout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->firstTrack, 1);
  EXPECT_EQ(layout->lastTrack, 3);
  ASSERT_EQ(layout->tracks.size(), 3u);
  struct Want {
    uint8_t number;
    int32_t start;
    bool audio;
  };
  const Want want[] = {{1, 15, true}, {2, 55, false}, {3, 85, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(layout->tracks[i].number, want[i].number);
    EXPECT_EQ(layout->tracks[i].startLba, want[i].start);
    EXPECT_EQ(layout->tracks[i].isAudio, want[i].audio);
  }
  EXPECT_EQ(layout->leadOutLba, 105);
  EXPECT_EQ(disc->sectorCount(), 105);
  EXPECT_EQ(disc->image().size(), 105 * kSectorBytes);
}

TEST(SyntheticDisc, SectorsAreTheSyntheticContentOfTheirKindAndLba) {
  auto disc = makeSyntheticDisc({{5, TrackKind::noise}, {5, TrackKind::data}}, 8, 3);
  std::array<uint8_t, kSectorBytes> want{};
  struct Row {
    int32_t lba;
    TrackKind kind;
  };
  for (const Row& row : {Row{0, TrackKind::music}, Row{2, TrackKind::music},  // the pregap
                         Row{3, TrackKind::noise}, Row{7, TrackKind::noise},
                         Row{8, TrackKind::data}, Row{12, TrackKind::data}}) {
    SCOPED_TRACE(row.lba);
    fillSyntheticSector(row.kind, 8, row.lba, want.data());
    ASSERT_NE(disc->sector(row.lba), nullptr);
    EXPECT_EQ(std::memcmp(disc->sector(row.lba), want.data(), kSectorBytes), 0);
    EXPECT_EQ(std::memcmp(disc->image().data() + row.lba * kSectorBytes, want.data(), kSectorBytes),
              0);
  }
  EXPECT_EQ(disc->sector(13), nullptr);
  EXPECT_EQ(disc->sector(-1), nullptr);

  // Another seed makes other music.
  auto other = makeSyntheticDisc({{5, TrackKind::noise}}, 9, 3);
  EXPECT_NE(std::memcmp(other->sector(4), disc->sector(4), kSectorBytes), 0);
}

TEST(SyntheticDisc, ReadsInsideTheDiscOnly) {
  auto disc = makeSyntheticDisc({{10}, {10}});
  std::vector<uint8_t> out(3 * kSectorBytes);
  ASSERT_TRUE(disc->readAudio(9, 3, out.data()).ok());
  EXPECT_EQ(std::memcmp(out.data(), disc->sector(9), out.size()), 0);
  EXPECT_TRUE(disc->readAudio(17, 3, out.data()).ok());
  EXPECT_FALSE(disc->readAudio(18, 3, out.data()).ok());
  EXPECT_FALSE(disc->readAudio(-1, 1, out.data()).ok());
  EXPECT_EQ(disc->readCalls(), 4u);
}

TEST(SyntheticDisc, StateSettersChangeWhatTheDriveAnswers) {
  auto disc = makeSyntheticDisc({{10}});
  std::vector<uint8_t> out(kSectorBytes);
  disc->setMediaChangedAnswers({MediaChange::changed, MediaChange::unknown});
  EXPECT_EQ(disc->mediaChanged(), MediaChange::changed);
  EXPECT_EQ(disc->mediaChanged(), MediaChange::unknown);
  EXPECT_EQ(disc->mediaChanged(), MediaChange::notChanged);

  disc->setAudioPlay(AudioPlay::paused);
  EXPECT_EQ(disc->audioPlay(), AudioPlay::paused);
  disc->stopAudio();
  EXPECT_EQ(disc->audioPlay(), AudioPlay::stopped);

  disc->setRawReadSupported(false);
  EXPECT_FALSE(disc->rawReadSupported());
  EXPECT_FALSE(disc->readAudio(0, 1, out.data()).ok());
  disc->setRawReadSupported(true);

  disc->setLayoutReadable(false);
  EXPECT_FALSE(disc->layout());
  disc->setLayoutReadable(true);

  disc->setDiscPresent(false);
  EXPECT_FALSE(disc->discPresent());
  EXPECT_FALSE(disc->layout());
  EXPECT_FALSE(disc->readAudio(0, 1, out.data()).ok());
}

}  // namespace
}  // namespace pelkor
