#include "verify/rip_log_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "verify/disc_id.h"

namespace pelkor {
namespace {

RipLogTrack wholeTrack(uint8_t number) {
  RipLogTrack t;
  t.number = number;
  t.crc32 = 0x0000BEEF;  // leading zeros, as the log writes them
  t.accurateRipV1 = 0x1E000000;
  t.accurateRipV2 = 0xDEADBEEF;
  t.result = "recorded";
  t.startLba = 10000;
  t.sectors = 150;
  t.samples = 150 * 588;
  return t;
}

RipLog earlierLog() {
  RipLog log;
  log.version = "1.0";
  log.date = "2026-01-02T03:04:05+0100";
  log.outputFile = "lib/The \"Band\": Album/01 - One.flac";
  log.readOffset_samples = 6;
  log.files = {{"lib/The \"Band\": Album/01 - One.flac", 88200, std::string(64, 'a')},
               {"lib/The \"Band\": Album/02 - Two.flac", 11760, std::string(64, 'b')}};
  DiscLayout disc;
  disc.firstTrack = 1;
  disc.lastTrack = 2;
  disc.leadOutLba = 20000;
  for (uint8_t n = 1; n <= 2; ++n) {
    TrackInfo track;
    track.number = n;
    track.startLba = (n - 1) * 10000;
    disc.tracks.push_back(track);
  }
  log.disc = disc;
  log.accurateRipId = accurateRipDiscId(disc);
  log.musicBrainz = musicBrainzDiscId(disc);

  RipLogTrack hidden = wholeTrack(0);
  hidden.testCrc32 = 0x01020304;
  hidden.testReads = {0x01020304, 0x0A0B0C0D};
  RipLogTrack first = wholeTrack(1);
  first.pregapSectors = 33;
  first.peak = 32767;
  first.result = "accurate (confidence 5, v2)";
  first.pressings = {{1, 0xDEADBEEF, 5, 2}, {2, 0x00000001, 3, 0}};
  first.ctdbCrc = 0x0000ABCD;
  first.ctdbResult = "accurate (confidence 4 of 9)";
  first.keptFrom = "2025-12-31T23:59:59+0100";
  first.damage = RipLogDamage{};
  RipLogTrack second = wholeTrack(2);
  second.unreadableSectors = 3;
  // Each count a different value, so that a key read into the wrong field shows.
  second.damage = RipLogDamage{9, 2, 4, 1, 3, 5, 6};
  log.tracks = {hidden, first, second};
  return log;
}

void expectSame(const RipLogTrack& got, const RipLogTrack& want) {
  SCOPED_TRACE(static_cast<int>(want.number));
  EXPECT_EQ(got.number, want.number);
  EXPECT_EQ(got.crc32, want.crc32);
  EXPECT_EQ(got.accurateRipV1, want.accurateRipV1);
  EXPECT_EQ(got.accurateRipV2, want.accurateRipV2);
  EXPECT_EQ(got.result, want.result);
  EXPECT_EQ(got.startLba, want.startLba);
  EXPECT_EQ(got.sectors, want.sectors);
  EXPECT_EQ(got.samples, want.samples);
  EXPECT_EQ(got.pregapSectors, want.pregapSectors);
  EXPECT_EQ(got.peak, want.peak);
  EXPECT_EQ(got.testCrc32, want.testCrc32);
  EXPECT_EQ(got.testReads, want.testReads);
  ASSERT_EQ(got.pressings.size(), want.pressings.size());
  for (std::size_t i = 0; i < want.pressings.size(); ++i) {
    EXPECT_EQ(got.pressings[i].pressing, want.pressings[i].pressing);
    EXPECT_EQ(got.pressings[i].checksum, want.pressings[i].checksum);
    EXPECT_EQ(got.pressings[i].confidence, want.pressings[i].confidence);
    EXPECT_EQ(got.pressings[i].matches, want.pressings[i].matches);
  }
  EXPECT_EQ(got.ctdbCrc, want.ctdbCrc);
  EXPECT_EQ(got.ctdbResult, want.ctdbResult);
  EXPECT_EQ(got.unreadableSectors, want.unreadableSectors);
  EXPECT_EQ(got.damage, want.damage);
  EXPECT_EQ(got.keptFrom, want.keptFrom);
}

// What a resumed run takes over from a log comes back as it was written,
// so a track kept twice over is logged the same each time.
TEST(RipLogReader, ReadsBackWhatTheLogWrote) {
  const RipLog log = earlierLog();
  const std::optional<LoggedRip> read = readRipLog(sealedRipLog(log));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->date, log.date);
  EXPECT_EQ(read->outputFile, log.outputFile);
  EXPECT_EQ(read->readOffset_samples, 6);
  EXPECT_EQ(read->accurateRipId, log.accurateRipId.text());
  EXPECT_EQ(read->musicBrainzId, log.musicBrainz->id);
  ASSERT_EQ(read->files.size(), 2u);
  EXPECT_EQ(read->files[1].name, log.files[1].name);
  EXPECT_EQ(read->files[1].samples, 11760u);
  EXPECT_EQ(read->files[1].sha256, log.files[1].sha256);
  ASSERT_EQ(read->tracks.size(), log.tracks.size());
  for (std::size_t i = 0; i < log.tracks.size(); ++i) expectSame(read->tracks[i], log.tracks[i]);

  // The log written again from what was read is the same log.
  RipLog again = log;
  again.tracks = read->tracks;
  EXPECT_EQ(ripLogYaml(again), ripLogYaml(log));
}

// A log is a file anyone may write: its date, which a resumed run shows,
// comes back without the controls that would command a terminal.
TEST(RipLogReader, TheDateComesBackShowable) {
  RipLog log = earlierLog();
  log.date =
      "2026\x1b]0;owned\x07\xc2\x9b"
      "2J";
  const std::optional<LoggedRip> read = readRipLog(sealedRipLog(log));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->date, "2026 ]0;owned  2J");
}

// A log written before tracks had their damage still reads: such a track
// has none, and is written again without it rather than as undamaged.
TEST(RipLogReader, ALogWithoutTrackDamageStillReads) {
  const RipLog log = earlierLog();
  std::string text = ripLogYaml(log);
  const char* keys[] = {"blocks_without_exact_match",  "blocks_rescued_by_rereads",
                        "reads_rescued_by_retries",    "reads_failed_every_retry",
                        "stretches_settled_by_copies", "blocks_copies_could_not_place",
                        "unsettled_stretches"};
  const std::size_t tracks = text.find("\ntracks:");
  const std::size_t summary = text.find("\nsummary:");
  ASSERT_NE(tracks, std::string::npos);
  ASSERT_NE(summary, std::string::npos);
  std::string part = text.substr(tracks, summary - tracks);
  for (const char* key : keys) {
    const std::string line = std::string("\n    ") + key + ": ";
    for (std::size_t at = part.find(line); at != std::string::npos; at = part.find(line)) {
      part.erase(at, part.find('\n', at + 1) - at);
    }
  }
  ASSERT_EQ(part.find("blocks_"), std::string::npos) << part;
  text.replace(tracks, summary - tracks, part);

  const std::optional<LoggedRip> read = readRipLog(text);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->tracks.size(), log.tracks.size());
  for (std::size_t i = 0; i < log.tracks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(read->tracks[i].damage);
    EXPECT_EQ(read->tracks[i].unreadableSectors, log.tracks[i].unreadableSectors);
    EXPECT_EQ(read->tracks[i].crc32, log.tracks[i].crc32);
  }
  RipLog again = log;
  again.tracks = read->tracks;
  EXPECT_EQ(ripLogYaml(again), text);
}

TEST(RipLogReader, TextThatIsNoLogIsRefused) {
  const std::string log = ripLogYaml(earlierLog());
  const std::string cases[] = {
      "",
      "just: text\n",
      "[1, 2, 3]\n",
      log.substr(0, log.size() / 2),  // cut short
      [&] {
        std::string s = log;
        s.replace(s.find("crc32: \""), 9, "crc32: \"XYZ");  // no hexadecimal number
        return s;
      }(),
      [&] {
        std::string s = log;
        s.replace(s.find("program: \"pelkor\""), 17, "program: \"other\"");
        return s;
      }(),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(readRipLog(text));
  }
}

TEST(RipLogReader, ATrackIsVerifiedWhenWholeAndProven) {
  struct Case {
    const char* name;
    void (*change)(RipLogTrack&);
    bool verified;
  };
  const Case cases[] = {
      {"only recorded", [](RipLogTrack&) {}, false},
      {"accurate in AccurateRip", [](RipLogTrack& t) { t.result = "accurate (confidence 2, v1)"; },
       true},
      {"not accurate", [](RipLogTrack& t) { t.result = "not accurate (database: 1 entry, ...)"; },
       false},
      {"not checked", [](RipLogTrack& t) { t.result = "not checked: lookup off"; }, false},
      {"accurate in the CTDB",
       [](RipLogTrack& t) { t.ctdbResult = "accurate (confidence 1 of 1)"; }, true},
      {"test and copy agree", [](RipLogTrack& t) { t.testCrc32 = t.crc32; }, true},
      {"test and copy differ", [](RipLogTrack& t) { t.testCrc32 = t.crc32 + 1; }, false},
      {"accurate but unreadable sectors",
       [](RipLogTrack& t) {
         t.result = "accurate (confidence 2, v1)";
         t.unreadableSectors = 1;
       },
       false},
      {"confirmed but cut short",
       [](RipLogTrack& t) {
         t.testCrc32 = t.crc32;
         t.samples -= 588;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RipLogTrack track = wholeTrack(3);
    c.change(track);
    EXPECT_EQ(loggedVerified(track), c.verified);
  }
}

}  // namespace
}  // namespace pelkor
