#include "verify/accuraterip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace pelkor {
namespace {

using testing::CannedAnswer;
using testing::HttpServer;

// The test server is local: a proxy set in the environment must not stand
// between.
const bool kNoProxy = [] {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  return true;
}();

DiscLayout threeTracks() {
  DiscLayout disc;
  disc.firstTrack = 1;
  disc.lastTrack = 3;
  for (uint8_t n = 1; n <= 3; ++n) {
    TrackInfo track;
    track.number = n;
    track.startLba = (n - 1) * 20000;
    disc.tracks.push_back(track);
  }
  disc.leadOutLba = 60000;
  return disc;
}

const AccurateRipDiscId kDisc = accurateRipDiscId(threeTracks());

// What the rip computed for each track.
std::vector<RecordedTrack> recorded() {
  return {{1, 0, true, 0x11111111, 0xA1A1A1A1, 0xB1B1B1B1},
          {2, 1, true, 0x22222222, 0xA2A2A2A2, 0xB2B2B2B2},
          {3, 2, true, 0x33333333, 0xA3A3A3A3, 0xB3B3B3B3}};
}

AccurateRipEntry entry(std::vector<AccurateRipTrackEntry> tracks) {
  return {kDisc.id1, kDisc.id2, kDisc.freedbId, std::move(tracks)};
}

std::string body(const std::vector<AccurateRipEntry>& entries) {
  const std::vector<uint8_t> bytes = encodeAccurateRipAnswer(entries);
  return std::string(bytes.begin(), bytes.end());
}

std::string path() { return "/ar/" + kDisc.databasePath(); }

struct LookupCase {
  const char* name;
  std::vector<CannedAnswer> answer;  // none: no answer for the disc (404)
  const char* results[3];
  const char* summary;
};

std::vector<std::string> resultsOf(const AccurateRipLookup& lookup) {
  std::vector<std::string> out;
  for (const RecordedTrack& track : recorded()) out.push_back(verdictFor(track, lookup).text());
  return out;
}

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, VerdictsPerTrackAndSummary) {
  const LookupCase& c = GetParam();
  HttpServer server;
  if (!c.answer.empty()) server.answer(path(), c.answer.front());
  const AccurateRipLookup lookup = fetchAccurateRip(kDisc, {server.baseUrl(), "1.2.3", 5});
  std::vector<TrackVerdict> verdicts;
  for (const RecordedTrack& track : recorded()) verdicts.push_back(verdictFor(track, lookup));
  EXPECT_EQ(resultsOf(lookup),
            (std::vector<std::string>{c.results[0], c.results[1], c.results[2]}));
  EXPECT_EQ(accurateRipSummary(verdicts, lookup), c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Lookup,
    ::testing::Values(
        LookupCase{
            "all_accurate",
            {{200, body({entry({{5, 0xA1A1A1A1, 0}, {5, 0xA2A2A2A2, 0}, {4, 0xB3B3B3B3, 0}})})}},
            {"accurate (confidence 5, v1)", "accurate (confidence 5, v1)",
             "accurate (confidence 4, v2)"},
            "AccurateRip: 3 of 3 tracks accurate."},
        LookupCase{
            "one_track_differs",
            {{200, body({entry({{5, 0xA1A1A1A1, 0}, {5, 0x0BADF00D, 0}, {5, 0xA3A3A3A3, 0}})})}},
            {"accurate (confidence 5, v1)", "not accurate (database: 1 entry, best confidence 5)",
             "accurate (confidence 5, v1)"},
            "AccurateRip: 2 of 3 tracks accurate, 1 not accurate."},
        // The second pressing knows track 1 better and alone holds track 2.
        LookupCase{"two_pressings",
                   {{200, body({entry({{3, 0xA1A1A1A1, 0}, {7, 0x0BADF00D, 0}, {2, 0x01234567, 0}}),
                                entry({{9, 0xB1B1B1B1, 0}, {1, 0xB2B2B2B2, 0}, {0, 0, 0}})})}},
                   {"accurate (confidence 9, v2)", "accurate (confidence 1, v2)",
                    "not accurate (database: 2 entries, best confidence 2)"},
                   "AccurateRip: 2 of 3 tracks accurate, 1 not accurate."},
        LookupCase{"not_in_database",
                   {},
                   {"not in database", "not in database", "not in database"},
                   "AccurateRip: disc not in database."},
        LookupCase{
            "truncated",
            {{200, body({entry({{5, 0xA1A1A1A1, 0}, {5, 0xA2A2A2A2, 0}, {5, 0xA3A3A3A3, 0}})})
                       .substr(0, 13 + 9 * 2 + 4)}},
            {"not checked: unreadable AccurateRip answer",
             "not checked: unreadable AccurateRip answer",
             "not checked: unreadable AccurateRip answer"},
            "AccurateRip: not checked (unreadable AccurateRip answer)."},
        // The header says two tracks; the disc has three.
        LookupCase{"track_count_mismatch",
                   {{200, body({entry({{5, 0xA1A1A1A1, 0}, {5, 0xA2A2A2A2, 0}})})}},
                   {"not checked: unreadable AccurateRip answer",
                    "not checked: unreadable AccurateRip answer",
                    "not checked: unreadable AccurateRip answer"},
                   "AccurateRip: not checked (unreadable AccurateRip answer)."},
        LookupCase{"empty_answer",
                   {{200, ""}},
                   {"not checked: unreadable AccurateRip answer",
                    "not checked: unreadable AccurateRip answer",
                    "not checked: unreadable AccurateRip answer"},
                   "AccurateRip: not checked (unreadable AccurateRip answer)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lookup, AsksForTheDatabasePathWithPelkorsUserAgent) {
  HttpServer server;
  fetchAccurateRip(kDisc, {server.baseUrl(), "1.2.3", 5});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET " + path() + " HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: pelkor/1.2.3\r\n"), std::string::npos);
}

TEST(Lookup, OffWhenTheBaseUrlIsEmpty) {
  const AccurateRipLookup lookup = fetchAccurateRip(kDisc, {"", "1.2.3", 5});
  EXPECT_EQ(verdictFor(recorded()[0], lookup).text(), "not checked: lookup off");
}

TEST(Lookup, ClosedPortCannotBeReached) {
  const uint16_t port = HttpServer::closedPort();
  const AccurateRipLookup lookup =
      fetchAccurateRip(kDisc, {"http://127.0.0.1:" + std::to_string(port) + "/ar", "1", 5});
  EXPECT_EQ(verdictFor(recorded()[0], lookup).text(),
            "not checked: cannot reach 127.0.0.1:" + std::to_string(port));
}

TEST(Lookup, AServerThatNeverAnswersTimesOut) {
  HttpServer server(/*neverAnswer=*/true);
  const auto start = std::chrono::steady_clock::now();
  const AccurateRipLookup lookup = fetchAccurateRip(kDisc, {server.baseUrl(), "1", 1});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(
      verdictFor(recorded()[0], lookup).text(),
      "not checked: no answer from 127.0.0.1:" + std::to_string(server.port()) + " within 1 s");
}

TEST(Lookup, AStopEndsTheLookup) {
  HttpServer server(/*neverAnswer=*/true);
  AccurateRipFetchOptions options{server.baseUrl(), "1", 10};
  options.stopped = [&server] { return server.accepted() > 0; };
  const AccurateRipLookup lookup = fetchAccurateRip(kDisc, options);
  EXPECT_EQ(verdictFor(recorded()[0], lookup).text(), "not checked: lookup stopped");
}

TEST(Lookup, ServerErrorsAndBrokenTransfersAreNotChecked) {
  HttpServer server;
  server.answer(path(), {500, "oops"});
  AccurateRipLookup lookup = fetchAccurateRip(kDisc, {server.baseUrl(), "1", 5});
  EXPECT_EQ(lookup.status, AccurateRipLookup::Status::notChecked);
  EXPECT_EQ(lookup.reason, "127.0.0.1:" + std::to_string(server.port()) + " answered HTTP 500");

  server.answer(path(), {200, body({entry({{5, 1, 0}, {5, 2, 0}, {5, 3, 0}})}), true});
  lookup = fetchAccurateRip(kDisc, {server.baseUrl(), "1", 5});
  EXPECT_EQ(lookup.status, AccurateRipLookup::Status::notChecked);
  EXPECT_FALSE(lookup.reason.empty());  // libcurl's own words
  std::printf("cut-short answer: not checked: %s\n", lookup.reason.c_str());
}

TEST(Lookup, OnlyWebProtocolsAreFollowed) {
  const AccurateRipLookup lookup = fetchAccurateRip(kDisc, {"file:///etc", "1", 5});
  EXPECT_EQ(lookup.status, AccurateRipLookup::Status::notChecked);
}

TEST(Answer, ParsesEveryEntryAndRejectsOnesForAnotherDisc) {
  const std::vector<AccurateRipEntry> two = {entry({{1, 10, 11}, {2, 20, 21}, {3, 30, 31}}),
                                             entry({{4, 40, 41}, {5, 50, 51}, {6, 60, 61}})};
  const std::vector<uint8_t> bytes = encodeAccurateRipAnswer(two);
  ASSERT_EQ(bytes.size(), 2 * (kEntryHeaderBytes + 3 * kEntryTrackBytes));
  const auto parsed = parseAccurateRipAnswer(bytes, kDisc);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[1].tracks[2].confidence, 6);
  EXPECT_EQ((*parsed)[1].tracks[2].checksum, 60u);
  EXPECT_EQ((*parsed)[1].tracks[2].frame450Checksum, 61u);

  AccurateRipEntry foreign = entry({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  foreign.id2 ^= 1;
  EXPECT_FALSE(parseAccurateRipAnswer(encodeAccurateRipAnswer({two[0], foreign}), kDisc));
  // One stray byte after whole entries.
  std::vector<uint8_t> longer = bytes;
  longer.push_back(3);
  EXPECT_FALSE(parseAccurateRipAnswer(longer, kDisc));
}

TEST(TrackLine, ExactText) {
  const RecordedTrack track{7, 6, true, 0x0000ABCD, 0x12345678, 0x9ABCDEF0};
  TrackVerdict verdict;
  verdict.kind = TrackVerdict::Kind::accurate;
  verdict.confidence = 12;
  verdict.version = 2;
  EXPECT_EQ(trackLine(track, verdict),
            "Track 07  CRC32 0000ABCD  AccurateRip v1 12345678 v2 9ABCDEF0  "
            "accurate (confidence 12, v2)");
}

TEST(TrackLine, AnIncompleteTrackIsNotLookedUp) {
  RecordedTrack track = recorded()[1];
  track.complete = false;
  AccurateRipLookup lookup;
  lookup.status = AccurateRipLookup::Status::found;
  lookup.entries = {entry({{5, 0xA1A1A1A1, 0}, {5, 0xA2A2A2A2, 0}, {5, 0xA3A3A3A3, 0}})};
  const TrackVerdict verdict = verdictFor(track, lookup);
  EXPECT_EQ(trackLine(track, verdict),
            "Track 02  CRC32 22222222  AccurateRip v1 A2A2A2A2 v2 B2B2B2B2  (incomplete)");
  std::vector<TrackVerdict> all = {verdictFor(recorded()[0], lookup), verdict};
  EXPECT_EQ(accurateRipSummary(all, lookup), "AccurateRip: 1 of 2 tracks accurate, 1 incomplete.");
}

TEST(Verdict, ATrackBeyondTheEntriesIsNotInTheDatabase) {
  // A leading data track takes entry 0, so the last audio track has none.
  AccurateRipLookup lookup;
  lookup.status = AccurateRipLookup::Status::found;
  lookup.entries = {entry({{0, 0, 0}, {5, 0xA1A1A1A1, 0}, {5, 0xA2A2A2A2, 0}})};
  RecordedTrack last = recorded()[2];
  last.discPosition = 3;
  EXPECT_EQ(verdictFor(last, lookup).text(), "not in database");
  // A zero checksum with zero confidence is no submission, even for silence.
  RecordedTrack silent{1, 0, true, 0, 0, 0};
  EXPECT_EQ(verdictFor(silent, lookup).text(),
            "not accurate (database: 1 entry, best confidence 0)");
}

}  // namespace
}  // namespace pelkor
