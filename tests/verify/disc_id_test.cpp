#include "verify/disc_id.h"

#include <discid/discid.h>
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace pelkor {
namespace {

struct TrackRow {
  int32_t startLba;  // LBA 0 = 00:02:00
  bool isAudio = true;
  uint8_t session = 1;
  std::optional<int32_t> pregapLba{};
};

DiscLayout layout(std::initializer_list<TrackRow> rows, int32_t leadOutLba) {
  DiscLayout disc;
  uint8_t number = 1;
  for (const TrackRow& row : rows) {
    TrackInfo track;
    track.number = number++;
    track.startLba = row.startLba;
    track.isAudio = row.isAudio;
    track.session = row.session;
    track.pregapLba = row.pregapLba;
    disc.tracks.push_back(track);
  }
  disc.firstTrack = 1;
  disc.lastTrack = static_cast<uint8_t>(disc.tracks.size());
  disc.leadOutLba = leadOutLba;
  return disc;
}

// libdiscid's own test disc (test/test_put.c): 22 audio tracks.
DiscLayout libdiscidTestDisc() {
  return layout({{0},      {9550},   {25737},  {39147},  {53645},  {63585},  {77367},  {94727},
                 {107120}, {123402}, {135372}, {148272}, {161047}, {174640}, {191872}, {205395},
                 {217860}, {228550}, {239440}, {255320}, {266782}, {288600}},
                303452);
}

// "Liquid" by Recoil, an Enhanced CD: 10 audio tracks, a data track in the
// second session. IDs as dBpoweramp, EAC and MusicBrainz publish them.
DiscLayout enhancedCd() {
  return layout({{0},
                 {12617},
                 {40337},
                 {63075},
                 {93260},
                 {117965},
                 {151715},
                 {184190},
                 {215110},
                 {247305},
                 {281585, false, 2}},
                333651);
}

// "Mortal Kombat Trilogy", a mixed-mode CD: a data track, then 28 audio
// tracks. AccurateRip ID as EAC computes it.
DiscLayout mixedModeCd() {
  DiscLayout disc =
      layout({{0, false}, {66578},  {76352},  {85813},  {93610},  {103898}, {115916}, {124593},
              {134056},   {142766}, {151702}, {160570}, {169275}, {178581}, {188309}, {196561},
              {206204},   {214695}, {223536}, {225596}, {226234}, {232518}, {239297}, {239781},
              {244839},   {254114}, {259916}, {261072}, {261524}},
             261826);
  return disc;
}

struct PublishedIds {
  const char* name;
  DiscLayout (*disc)();
  const char* accurateRip;
  const char* musicBrainz;
  int32_t audioEnd;
};

class PublishedDiscs : public ::testing::TestWithParam<PublishedIds> {};

TEST_P(PublishedDiscs, IdsAreThoseTheDatabasesPublish) {
  const PublishedIds& c = GetParam();
  const DiscLayout disc = c.disc();
  EXPECT_EQ(accurateRipDiscId(disc).text(), c.accurateRip);
  const auto mb = musicBrainzDiscId(disc);
  ASSERT_TRUE(mb.has_value());
  if (c.musicBrainz[0] != '\0') {
    EXPECT_EQ(mb->id, c.musicBrainz);
  }
  EXPECT_EQ(audioEndLba(disc), c.audioEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Tocs, PublishedDiscs,
    ::testing::Values(
        // AccurateRip ID of the libdiscid disc from the same sums (audio only);
        // its FreeDB part is libdiscid's published 370fce16.
        PublishedIds{"libdiscid", libdiscidTestDisc, "022-00340bc2-0343cfc1-370fce16",
                     "xUp1F2NkfP8s8jaeFn_Av3jNEI4-", 303452},
        // The data track counts in the FreeDB part (11 tracks, the true
        // lead-out), not in the AccurateRip sums; MusicBrainz stops 11400
        // sectors before the data track.
        PublishedIds{"enhanced", enhancedCd, "010-00164419-00b9f6e2-9e11600b",
                     "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-", 270185},
        PublishedIds{"mixed", mixedModeCd, "028-00517a54-05a845d2-af0da31d", "", 261826}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscId, MusicBrainzAgreesWithLibdiscidOnItsOwnArrayAndGivesASubmissionUrl) {
  // The offsets array exactly as libdiscid's test hands it over.
  std::array<int, 100> offsets{303602, 150,    9700,   25887,  39297,  53795,  63735,  77517,
                               94877,  107270, 123552, 135522, 148422, 161197, 174790, 192022,
                               205545, 218010, 228700, 239590, 255470, 266932, 288750};
  std::unique_ptr<DiscId, decltype(&discid_free)> d(discid_new(), &discid_free);
  ASSERT_TRUE(discid_put(d.get(), 1, 22, offsets.data()));

  const auto mb = musicBrainzDiscId(libdiscidTestDisc());
  ASSERT_TRUE(mb.has_value());
  EXPECT_EQ(mb->id, discid_get_id(d.get()));
  EXPECT_EQ(hex8(freedbDiscId(libdiscidTestDisc())), discid_get_freedb_id(d.get()));
  EXPECT_EQ(mb->submissionUrl, discid_get_submission_url(d.get()));
  EXPECT_NE(mb->submissionUrl.find("id=xUp1F2NkfP8s8jaeFn_Av3jNEI4-"), std::string::npos);
  EXPECT_NE(mb->submissionUrl.find("toc=1+22+303602+150+9700+"), std::string::npos);
}

// A short image whose data track follows the audio closer than a session gap
// could: the audio ends where the data starts, as libdiscid takes it.
TEST(DiscId, ADataTrackTooCloseForASessionGapEndsTheAudioAtItsStart) {
  const DiscLayout disc = layout({{50}, {250}, {400}, {520, false}}, 580);
  std::array<int, 100> offsets{520 + 150, 50 + 150, 250 + 150, 400 + 150};
  std::unique_ptr<DiscId, decltype(&discid_free)> d(discid_new(), &discid_free);
  ASSERT_TRUE(discid_put(d.get(), 1, 3, offsets.data()));
  const auto mb = musicBrainzDiscId(disc);
  ASSERT_TRUE(mb.has_value());
  EXPECT_EQ(mb->id, discid_get_id(d.get()));
}

TEST(DiscId, MusicBrainzDocumentationExample) {
  // The six-track example of the MusicBrainz disc ID calculation page.
  const DiscLayout disc = layout({{0}, {15213}, {32164}, {46442}, {63264}, {80339}}, 95462 - 150);
  const auto mb = musicBrainzDiscId(disc);
  ASSERT_TRUE(mb.has_value());
  EXPECT_EQ(mb->id, "49HHV7Eb8UKF3aQiNmu1GR8vKTY-");
}

TEST(DiscId, DatabasePathTakesTheLastThreeDigitsOfId1LastFirst) {
  EXPECT_EQ(accurateRipDiscId(enhancedCd()).databasePath(),
            "9/1/4/dBAR-010-00164419-00b9f6e2-9e11600b.bin");
}

TEST(DiscId, Id2CountsATrackAtLba0AsOne) {
  // Track 1 at LBA 0 adds 1 * 1; the lead-out adds 1000 * 2.
  const AccurateRipDiscId one = accurateRipDiscId(layout({{0}}, 1000));
  EXPECT_EQ(one.id1, 1000u);
  EXPECT_EQ(one.id2, 2001u);
  EXPECT_EQ(one.trackCount, 1);
}

struct AudioEndCase {
  const char* name;
  DiscLayout disc;
  int32_t audioEnd;
};

class AudioEnd : public ::testing::TestWithParam<AudioEndCase> {};

TEST_P(AudioEnd, EndsWhereTheAudioSessionDoes) {
  EXPECT_EQ(audioEndLba(GetParam().disc), GetParam().audioEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AudioEnd,
    ::testing::Values(
        AudioEndCase{"audio_only", layout({{0}, {1000}}, 5000), 5000},
        // No session information: one session, the data track ends the audio.
        AudioEndCase{"trailing_data_same_session", layout({{0}, {1000}, {20000, false}}, 30000),
                     20000},
        // The data track's pregap is data: the audio ends where it begins.
        AudioEndCase{"trailing_data_with_its_pregap",
                     layout({{0}, {1000}, {20000, false, 1, 19850}}, 30000), 19850},
        AudioEndCase{"enhanced", layout({{0}, {1000}, {20000, false, 2}}, 30000), 8600},
        // A session's lead-out and lead-in lie before its first pregap.
        AudioEndCase{"enhanced_with_a_short_pregap",
                     layout({{0}, {1000}, {20000, false, 2, 19990}}, 30000), 8740},
        AudioEndCase{"third_session", layout({{0, true, 2}, {20000, false, 3}}, 30000), 13100},
        AudioEndCase{"leading_data", layout({{0, false}, {1000}, {2000}}, 9000), 9000},
        // A gap larger than the last audio track leaves it empty.
        AudioEndCase{"too_tight", layout({{0}, {15000}, {20000, false, 2}}, 30000), 15000},
        AudioEndCase{"no_audio", layout({{0, false}}, 9000), 9000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscId, TrackLengthsStopAtTheAudioEnd) {
  const DiscLayout disc = enhancedCd();
  EXPECT_EQ(trackLength_sectors(disc, 1), 12617);
  EXPECT_EQ(trackLength_sectors(disc, 10), 270185 - 247305);
  EXPECT_EQ(trackLength_sectors(disc, 11), 0);  // data
  EXPECT_EQ(trackLength_sectors(disc, 12), 0);  // not on the disc
}

TEST(DiscId, NoAudioTrackHasNoMusicBrainzId) {
  EXPECT_FALSE(musicBrainzDiscId(layout({{0, false}}, 9000)).has_value());
  EXPECT_FALSE(musicBrainzDiscId(DiscLayout{}).has_value());
}

}  // namespace
}  // namespace pelkor
