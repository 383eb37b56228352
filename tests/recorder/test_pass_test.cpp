#include "recorder/test_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_host.h"

namespace pelkor {
namespace {

// A test read that held the given tracks whole, one CRC each.
TestReads testRead(const std::map<uint8_t, uint32_t>& crcs) {
  TestReads reads;
  for (const auto& [number, crc] : crcs) reads.tracks.push_back({number, {crc}, false});
  return reads;
}

// The judging of the two passes: a track is judged only when both read it
// whole, the copy's CRC against the test read's; a copy cut short (a key,
// a signal, a failed write) leaves the tracks it did not finish unnamed.
TEST(TestAndCopy, OnlyTracksBothPassesHoldWholeAreJudged) {
  struct Case {
    const char* name;
    std::map<uint8_t, uint32_t> test;                 // the test read's whole tracks
    std::map<uint8_t, std::optional<uint32_t>> copy;  // the copy's, none when cut short
    std::vector<uint8_t> confirmed;
    std::vector<uint8_t> unnamed;  // no test CRC in the log, not counted
    uint32_t unconfirmed;
  };
  const std::vector<Case> cases = {
      {"every track agrees", {{1, 11}, {2, 22}}, {{1, 11}, {2, 22}}, {1, 2}, {}, 0},
      {"a copy that differs", {{1, 11}, {2, 22}}, {{1, 11}, {2, 99}}, {1}, {}, 1},
      {"stopped in track 3 of 4",
       {{1, 11}, {2, 22}, {3, 33}, {4, 44}},
       {{1, 11}, {2, 22}, {3, std::nullopt}},
       {1, 2},
       {3, 4},
       0},
      {"stopped, a whole copy that differs",
       {{1, 11}, {2, 22}, {3, 33}},
       {{1, 11}, {2, 98}, {3, std::nullopt}},
       {1},
       {3},
       1},
      {"stopped in the first track", {{1, 11}, {2, 22}}, {{1, std::nullopt}}, {}, {1, 2}, 0},
      {"the hidden track", {{0, 5}, {1, 11}}, {{0, 5}, {1, std::nullopt}}, {0}, {1}, 0},
      {"a track the test read did not hold whole", {{1, 11}}, {{1, 11}, {2, 22}}, {1}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestReads reads = testRead(c.test);
    judgeCopies(reads, [&](uint8_t number) -> std::optional<uint32_t> {
      const auto it = c.copy.find(number);
      return it == c.copy.end() ? std::nullopt : it->second;
    });
    EXPECT_EQ(reads.unconfirmed(), c.unconfirmed);
    for (const auto& [number, crc] : c.test) {
      SCOPED_TRACE(number);
      const TrackReads* track = reads.of(number);
      ASSERT_NE(track, nullptr);
      const bool confirmed = std::count(c.confirmed.begin(), c.confirmed.end(), number) > 0;
      const bool unnamed = std::count(c.unnamed.begin(), c.unnamed.end(), number) > 0;
      EXPECT_EQ(track->confirmed, confirmed);
      EXPECT_EQ(track->crcs.empty(), unnamed);
      // The log's test CRC: the test read's, for every track that was judged.
      EXPECT_EQ(reads.testCrcOf(number), unnamed ? std::nullopt : std::optional(crc));
    }
  }
}

// A pass's start counts as proven exactly when its stream says so.
TEST(TestAndCopy, AStartIsProvenWhenTheStreamSaysSo) {
  for (bool unproven : {false, true}) {
    StreamDamage damage;
    damage.startUnproven = unproven;
    EXPECT_EQ(startProven(damage), !unproven);
  }
}

// A copy not confirmed is damage; when a pass's start could not be proven
// the console says why the reads may differ, and says nothing of it when
// every copy is confirmed.
TEST(TestAndCopy, AnUnprovenStartIsNamedBesideTheCopiesNotConfirmed) {
  const std::string unconfirmed =
      "Warning - 1 tracks were not confirmed: no other read agrees with the copy.\r\n";
  const std::string why =
      "Warning - the drive lands off target and the reads' starts could not be proven: reads "
      "that start a few samples apart never agree, so the copy may be exact or shifted.\r\n";
  struct Case {
    bool confirmed;
    bool startUnproven;
    std::string console;
  };
  const std::vector<Case> cases = {
      {true, false, ""},
      {true, true, ""},
      {false, false, unconfirmed},
      {false, true, unconfirmed + why},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.confirmed) + " " + std::to_string(c.startUnproven));
    TestReads reads = testRead({{1, 11}});
    reads.tracks[0].confirmed = c.confirmed;
    reads.startUnproven = c.startUnproven;
    StringSink console;
    EXPECT_EQ(reportUnconfirmed(console, reads), !c.confirmed);
    EXPECT_EQ(console.text, c.console);
  }
}

}  // namespace
}  // namespace pelkor
