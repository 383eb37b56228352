// The disc ID answer read into albums, the release chosen, the lookup over a
// local server and its pacing.

#include <gtest/gtest.h>

#include "metadata/musicbrainz_answer.h"
#include "metadata/musicbrainz_lookup.h"
#include "metadata/release_choice.h"
#include "metadata/request_pacer.h"
#include "support/http_server.h"
#include "support/musicbrainz_json.h"

namespace pelkor {
namespace {

using testing::CannedAnswer;
using testing::discIdAnswer;
using testing::fakeMbid;
using testing::FakeRelease;
using testing::HttpServer;

const std::string kDisc = "lwHl8fGzJyLXQR33ug60E8jhf4k-";  // the documented example

FakeRelease ofAnotherDisc() {
  FakeRelease r{fakeMbid(5), "Other", "Someone"};
  r.media = {{"another-disc-id-000000000000", {{"One"}}}};
  return r;
}

FakeRelease twoDiscSet() {
  FakeRelease r{fakeMbid(1), "Große Stücke", "Ørkester"};
  r.media = {{"other-disc-id-of-the-set-000", {{"Eins"}, {"Zwei"}}},
             {kDisc, {{"Drei", "", "GBAAA0100001"}, {"Vier", "Gast & Band"}}}};
  return r;
}

TEST(DiscIdAnswer, TheMediumThatHoldsTheDiscGivesTheTracks) {
  auto albums = parseDiscIdAnswer(discIdAnswer(kDisc, {twoDiscSet()}), kDisc);
  ASSERT_TRUE(albums);
  ASSERT_EQ(albums->size(), 1u);
  const Album& a = albums->front();
  EXPECT_EQ(a.source, Album::Source::musicBrainz);
  EXPECT_EQ(a.title, "Große Stücke");
  EXPECT_EQ(a.artist, "Ørkester");
  EXPECT_EQ(a.year(), "2001");
  EXPECT_EQ(a.country, "GB");
  EXPECT_EQ(a.label, "Test Records");
  EXPECT_EQ(a.catalogNumber, "TEST-001");
  EXPECT_EQ(a.barcode, "0012345678905");
  EXPECT_EQ(a.discNumber, 2u);
  EXPECT_EQ(a.discTotal, 2u);
  EXPECT_EQ(a.releaseId, fakeMbid(1));
  EXPECT_EQ(a.releaseGroupId, fakeMbid(1, 'f'));
  EXPECT_EQ(a.artistIds, std::vector<std::string>{fakeMbid(1, 'b')});
  ASSERT_EQ(a.tracks.size(), 2u);
  EXPECT_EQ(a.tracks[0].number, 1);
  EXPECT_EQ(a.tracks[0].title, "Drei");
  EXPECT_EQ(a.tracks[0].artist, "Ørkester");  // the release's credit
  EXPECT_EQ(a.tracks[0].isrc, "GBAAA0100001");
  EXPECT_EQ(a.tracks[0].recordingId, fakeMbid(1201, 'd'));
  EXPECT_EQ(a.tracks[0].trackId, fakeMbid(1201, 'c'));
  EXPECT_EQ(a.tracks[1].artist, "Gast & Band");  // its own credit
}

// What is not in the service's shape reads as empty or is left out; what is
// not JSON at all is no answer.
TEST(DiscIdAnswer, OutsideInputIsTakenOnlyInTheServicesShape) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::size_t> albums;
  };
  const std::string release = R"({"id":"not-an-mbid","title":"A\u0007B\nC","date":5,)"
                              R"("media":[{"position":"x","discs":[{"id":")" +
                              kDisc +
                              R"("}],"tracks":[{"position":0,"title":"zero"},)"
                              R"({"position":100,"title":"too far"},)"
                              R"({"position":3,"title":7,"recording":{"title":"R",)"
                              R"("isrcs":["bad isrc", "GBAAA0100002"]}}]}]})";
  const Case cases[] = {
      {"not json", "{\"releases\": [", std::nullopt},
      {"not an object", "[1,2]", std::nullopt},
      {"no releases", "{}", 0},
      {"releases of another type", R"({"releases":{"a":1}})", 0},
      {"a release of another disc", discIdAnswer(kDisc, {ofAnotherDisc()}), 0},
      {"odd fields", "{\"releases\":[" + release + "]}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto albums = parseDiscIdAnswer(c.json, kDisc);
    ASSERT_EQ(albums.has_value(), c.albums.has_value());
    if (!albums) continue;
    ASSERT_EQ(albums->size(), *c.albums);
    if (albums->empty()) continue;
    const Album& a = albums->front();
    EXPECT_EQ(a.releaseId, "");
    EXPECT_EQ(a.title, "A B C");
    EXPECT_EQ(a.date, "");
    EXPECT_EQ(a.discNumber, 1u);
    ASSERT_EQ(a.tracks.size(), 1u);
    EXPECT_EQ(a.tracks[0].number, 3);
    EXPECT_EQ(a.tracks[0].title, "R");
    EXPECT_EQ(a.tracks[0].isrc, "GBAAA0100002");
  }
}

TEST(ReleaseChoice, TheOnlyOneTheNumberOrTheIdNamed) {
  std::vector<Album> two(2);
  two[0].releaseId = fakeMbid(1);
  two[1].releaseId = fakeMbid(2);
  struct Case {
    std::size_t releases;
    std::string choice;
    int chosen;  // index, -1 for none
  };
  const Case cases[] = {
      {1, "", 0},          {2, "", -1},          {2, "2", 1}, {2, "3", -1},
      {2, fakeMbid(1), 0}, {2, fakeMbid(7), -1}, {0, "", -1}, {0, "1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.releases) + " '" + c.choice + "'");
    const std::vector<Album> releases(two.begin(), two.begin() + c.releases);
    ReleaseChoice chosen = chooseRelease(releases, c.choice);
    if (c.chosen < 0) {
      EXPECT_EQ(chosen.album, nullptr);
      EXPECT_FALSE(chosen.problem.empty());
    } else {
      EXPECT_EQ(chosen.album, &releases[c.chosen]);
    }
  }
  for (const char* bad :
       {"0", "01", "1000", "-1", "1x", "AAAAAAAA-1111-2222-3333-444444444441", "../../x", ""}) {
    EXPECT_FALSE(isReleaseChoice(bad)) << bad;
  }
  EXPECT_TRUE(isReleaseChoice("12"));
  EXPECT_TRUE(isReleaseChoice(fakeMbid(3)));
}

TEST(ReleaseChoice, TheListShowsWhatTellsReleasesApart) {
  auto albums = parseDiscIdAnswer(discIdAnswer(kDisc, {twoDiscSet()}), kDisc);
  ASSERT_TRUE(albums);
  EXPECT_EQ(releaseListLines(*albums),
            (std::vector<std::string>{"  1  Ørkester - Große Stücke",
                                      "     2001-05-01  GB  Test Records  TEST-001  barcode "
                                      "0012345678905  disc 2 of 2  " +
                                          fakeMbid(1)}));
}

TEST(RequestPacer, ASecondRequestWaitsOutTheInterval) {
  using namespace std::chrono;
  RequestPacer::Clock::time_point now{};
  std::vector<milliseconds> slept;
  RequestPacer pacer(
      seconds(1), [&] { return now; },
      [&](RequestPacer::Clock::duration d) {
        slept.push_back(duration_cast<milliseconds>(d));
        now += d;
      });
  pacer.wait();
  now += milliseconds(300);
  pacer.wait();
  now += seconds(2);
  pacer.wait();
  EXPECT_EQ(slept, std::vector<milliseconds>{milliseconds(700)});
}

class MusicBrainzService : public ::testing::Test {
 protected:
  MusicBrainzLookup lookUp(const std::string& disc = kDisc) {
    MusicBrainzOptions options;
    options.baseUrl = server.origin() + "/";
    options.userAgent = "pelkor/1.0 (test)";
    options.timeout_s = 2;
    options.pacer = &pacer;
    return lookUpDiscId(disc, options);
  }
  std::string path() const { return discIdUrl("", kDisc); }

  HttpServer server;
  // The service's pace, without the waits.
  RequestPacer pacer{std::chrono::seconds(1), [] { return RequestPacer::Clock::time_point{}; },
                     [](RequestPacer::Clock::duration) {}};
};

TEST_F(MusicBrainzService, AsksForTheDiscWithItsUserAgentAndReadsTheReleases) {
  server.answer(path(),
                CannedAnswer{200, discIdAnswer(kDisc, {twoDiscSet()}), false, "application/json"});
  MusicBrainzLookup found = lookUp();
  ASSERT_EQ(found.status, MusicBrainzLookup::Status::found) << found.reason;
  EXPECT_EQ(found.releases.size(), 1u);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_EQ(request.find("GET /ws/2/discid/" + kDisc +
                         "?inc=artist-credits+labels+recordings+release-groups+isrcs&fmt=json "),
            0u)
      << request;
  EXPECT_NE(request.find("User-Agent: pelkor/1.0 (test)\r\n"), std::string::npos) << request;
}

TEST_F(MusicBrainzService, EveryOtherAnswerIsNotFoundOrFailedWithAReason) {
  struct Case {
    const char* name;
    CannedAnswer answer;
    MusicBrainzLookup::Status status;
    const char* reason;
  };
  const Case cases[] = {
      {"404", {404, R"({"error":"Not Found"})"}, MusicBrainzLookup::Status::notFound, ""},
      {"no release holds it",
       {200, discIdAnswer(kDisc, {ofAnotherDisc()})},
       MusicBrainzLookup::Status::notFound,
       ""},
      {"broken JSON",
       {200, "{\"releases\":[{"},
       MusicBrainzLookup::Status::failed,
       "unreadable MusicBrainz answer"},
      {"cut short", {200, "{\"releases\":[]}", true}, MusicBrainzLookup::Status::failed, ""},
      {"503", {503, "slow down"}, MusicBrainzLookup::Status::failed, "answered HTTP 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer(path(), c.answer);
    MusicBrainzLookup lookup = lookUp();
    EXPECT_EQ(lookup.status, c.status);
    EXPECT_NE(lookup.reason.find(c.reason), std::string::npos) << lookup.reason;
  }
}

TEST(MusicBrainzLookupOff, NoUrlNoLookupAndABadIdNeverReachesAUrl) {
  MusicBrainzOptions off;
  off.baseUrl = "";
  EXPECT_EQ(lookUpDiscId(kDisc, off).status, MusicBrainzLookup::Status::off);
  HttpServer server;
  MusicBrainzOptions options;
  options.baseUrl = server.origin();
  for (const char* bad : {"../../../etc/passwd?x=aaaaaaa", "lwHl8fGzJyLXQR33ug60E8jhf4k", "",
                          "lwHl8fGzJyLXQR33ug60E8jhf4k/"}) {
    EXPECT_EQ(lookUpDiscId(bad, options).status, MusicBrainzLookup::Status::failed) << bad;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(MusicBrainzLookupOff, AServerThatNeverAnswersIsFailedInTime) {
  HttpServer silent(true);
  MusicBrainzOptions options;
  options.baseUrl = silent.origin();
  options.timeout_s = 1;
  MusicBrainzLookup lookup = lookUpDiscId(kDisc, options);
  EXPECT_EQ(lookup.status, MusicBrainzLookup::Status::failed);
  EXPECT_NE(lookup.reason.find("no answer from 127.0.0.1"), std::string::npos) << lookup.reason;
}

// A stop ends a lookup the server stalls, once it has the request.
TEST_F(MusicBrainzService, AStopEndsTheLookup) {
  server.stall("/ws/2/");
  MusicBrainzOptions options;
  options.baseUrl = server.origin();
  options.pacer = &pacer;
  options.stopped = [this] { return !server.requests().empty(); };
  const MusicBrainzLookup lookup = lookUpDiscId(kDisc, options);
  EXPECT_EQ(lookup.status, MusicBrainzLookup::Status::failed);
  EXPECT_EQ(lookup.reason, kMusicBrainzStopped);
}

}  // namespace
}  // namespace pelkor
