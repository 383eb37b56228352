// The CTDB's checksums against the ones CUETools' own tests publish for its
// generated images, its XML answer, and the verdicts.

#include "verify/ctdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/dotnet_random.h"
#include "support/http_server.h"
#include "verify/accuraterip.h"
#include "verify/checksums.h"

namespace pelkor {
namespace {

using testing::cueToolsNoise;

constexpr int64_t kSector = 588;

// Feeds `audio` in pieces of uneven sizes, so samples straddle the pieces.
void feed(CrcMarks& marks, const std::vector<uint8_t>& audio) {
  std::size_t at = 0;
  for (std::size_t piece = 1; at < audio.size(); piece = piece * 7 % 9973 + 1) {
    const std::size_t n = std::min(piece, audio.size() - at);
    marks.add(std::span(audio).subspan(at, n));
    at += n;
  }
}

CrcMarks marksOver(const std::vector<uint8_t>& audio, const CtdbLayout& layout) {
  const std::vector<int64_t> marks = ctdbMarks(layout);
  CrcMarks crcs(marks, kCtdbMarkReach_samples);
  feed(crcs, audio);
  return crcs;
}

// CUETools' CDRepairEncodeTest and CDRepairDecodeTest: one-track discs of
// generated noise and the disc CRCs its tests hold them to.
TEST(CtdbCrc, TheDiscCrcIsCueToolsOwnForItsTestImages) {
  struct Case {
    int64_t sectors;
    int32_t seed;
    std::size_t noiseOffset;
    uint32_t crc;
  };
  for (const Case& c :
       {Case{45000, 2423, 0, 2278257733u}, Case{9801, 2423, 32 * 588, 377539636u}}) {
    SCOPED_TRACE(c.sectors);
    const std::vector<uint8_t> audio =
        cueToolsNoise(c.seed, c.noiseOffset, static_cast<std::size_t>(c.sectors * kSector));
    const int64_t starts[] = {0};
    const std::optional<CtdbLayout> layout = ctdbLayout(starts, c.sectors * kSector);
    ASSERT_TRUE(layout);
    const CrcMarks crcs = marksOver(audio, *layout);
    EXPECT_EQ(crcs.crcOf(layout->disc.from, layout->disc.to), c.crc);
    // One track: its CRC is the disc's.
    EXPECT_EQ(crcs.crcOf(layout->tracks[0].from, layout->tracks[0].to), c.crc);
  }
}

// CUETools' AccurateRipVerifyTest: three tracks after a pregap of 13
// sectors; its CTDBCRC with 2940 samples off each end, and the AccurateRip
// v1 sums that show the image is the same.
TEST(CtdbCrc, TrackStretchesAreCueToolsOwnForItsTestImage) {
  const std::vector<uint8_t> audio = cueToolsNoise(2314, 0, 136 * kSector);
  const int64_t bounds[] = {13 * kSector, 68 * kSector, 99 * kSector, 136 * kSector};
  const uint32_t arV1[] = {3727147246u, 2202235240u, 3752629998u};
  for (int t = 0; t < 3; ++t) {
    TrackChecksums sums(static_cast<uint32_t>(bounds[t + 1] - bounds[t]), t == 0, t == 2);
    sums.add(std::span(audio).subspan(static_cast<std::size_t>(bounds[t] * 4),
                                      static_cast<std::size_t>((bounds[t + 1] - bounds[t]) * 4)));
    EXPECT_EQ(sums.arV1(), arV1[t]) << t;
  }
  const std::vector<int64_t> marks = {bounds[0] + 2940, bounds[1], bounds[2], bounds[3] - 2940};
  CrcMarks crcs(marks, 100);
  feed(crcs, audio);
  EXPECT_EQ(crcs.crcOf(marks[0], marks[1]), 4209773141u);
  EXPECT_EQ(crcs.crcOf(marks[1], marks[2]), 37001035u);
  EXPECT_EQ(crcs.crcOf(marks[2], marks[3]), 1024656428u);
}

// A rip whose samples lie shifted meets the disc CRC at that shift, the
// nearest first; beyond the reach, or outside what was recorded, nothing.
TEST(CtdbCrc, AShiftedRipMeetsTheCrcAtItsShift) {
  const int64_t samples = 9801 * kSector;
  const int64_t starts[] = {0};
  const CtdbLayout layout = *ctdbLayout(starts, samples);
  for (int shift : {48, -48, 5879, -5879}) {
    SCOPED_TRACE(shift);
    // The recording holds the disc's samples from `shift` on.
    const std::vector<uint8_t> audio =
        cueToolsNoise(2423, static_cast<std::size_t>(32 * 588 + shift), samples);
    const CrcMarks crcs = marksOver(audio, layout);
    std::optional<int> found;
    crcs.forEachShift(layout.disc.from, layout.disc.to, kCtdbDiscShift_samples,
                      [&](int s, uint32_t crc) {
                        if (crc == 377539636u) found = s;
                        return found.has_value();
                      });
    EXPECT_EQ(found, -shift);
  }
}

TEST(CtdbCrc, NothingIsKnownAwayFromTheMarksOrBeyondTheStream) {
  const std::vector<uint8_t> audio = cueToolsNoise(1, 0, 1000);
  const int64_t marks[] = {100, 900};
  CrcMarks crcs(marks, 10);
  crcs.add(std::span(audio).first(500 * 4));
  EXPECT_TRUE(crcs.crcOf(95, 105));
  EXPECT_FALSE(crcs.crcOf(95, 895));  // not reached yet
  crcs.add(std::span(audio).subspan(500 * 4));
  EXPECT_EQ(crcs.crcOf(90, 910), crc32Update(0, std::span(audio).subspan(90 * 4, 820 * 4)));
  EXPECT_FALSE(crcs.crcOf(50, 900));  // far from a mark
  EXPECT_FALSE(crcs.crcOf(100, 911));
}

// What was added after a mark and taken back leaves no trace: other bytes
// added in its place give what one pass over them gives, wherever the mark
// lay (before a window, inside one, between two, mid-sample) and however
// far the bytes taken back reached.
TEST(CtdbCrc, BytesTakenBackToAMarkLeaveNoTrace) {
  const std::vector<uint8_t> taken = cueToolsNoise(3, 0, 1000);
  const std::vector<uint8_t> kept = cueToolsNoise(4, 0, 1000);
  const int64_t marks[] = {100, 500, 900};
  struct Case {
    const char* where;
    std::size_t markAt;  // bytes added before the mark
    std::size_t undoTo;  // bytes added before the rewind
  };
  const Case cases[] = {
      {"before the first window, back from inside it", 200, 100 * 4},
      {"inside a window, back from the same window", 95 * 4, 105 * 4},
      {"inside a window, back from two windows on", 95 * 4 + 2, 905 * 4 + 1},
      {"between windows, back from the end", 300 * 4, taken.size()},
      {"at the start, back from the end", 0, taken.size()},
      {"nothing added since", 503 * 4, 503 * 4},
  };
  const std::pair<int64_t, int64_t> stretches[] = {{90, 110}, {95, 505}, {490, 910}, {100, 900}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<uint8_t> recorded(kept);
    std::copy_n(taken.begin(), c.markAt, recorded.begin());
    CrcMarks onePass(marks, 10);
    onePass.add(recorded);
    CrcMarks crcs(marks, 10);
    crcs.add(std::span(taken).first(c.markAt));
    const CrcMarks::Mark mark = crcs.mark();
    crcs.add(std::span(taken).subspan(c.markAt, c.undoTo - c.markAt));
    crcs.rewind(mark);
    EXPECT_EQ(crcs.samplesSeen(), c.markAt / 4);
    // Nothing past the mark is known until it is added again.
    EXPECT_FALSE(crcs.crcOf(95, 905));
    crcs.add(std::span(recorded).subspan(c.markAt));
    for (const auto& [from, to] : stretches) {
      ASSERT_TRUE(onePass.crcOf(from, to));
      EXPECT_EQ(crcs.crcOf(from, to), onePass.crcOf(from, to)) << from << ".." << to;
    }
  }
}

TEST(CtdbToc, TracksByIndexOneDataTracksMarkedThenTheLeadOut) {
  DiscLayout disc;
  for (int32_t start : {0, 15000, 40000}) {
    TrackInfo track;
    track.number = static_cast<uint8_t>(disc.tracks.size() + 1);
    track.startLba = start;
    track.isAudio = start != 40000;
    disc.tracks.push_back(track);
  }
  disc.leadOutLba = 45000;
  EXPECT_EQ(ctdbTocString(disc), "0:15000:-40000:45000");
  disc.tracks[0].isAudio = false;
  disc.tracks[2].isAudio = true;
  EXPECT_EQ(ctdbTocString(disc), "-0:15000:40000:45000");
}

// ---- The answer ----------------------------------------------------------

std::optional<std::vector<CtdbEntry>> parse(const std::string& xml) {
  return parseCtdbAnswer(std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
}

TEST(CtdbAnswer, EntriesAreReadAsTheDatabaseWritesThem) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#" xmlns:ext="http://db.cuetools.net/ns/ext-1.0#">
 <entry confidence="7" crc32="a1b2c3d4" hasparity="/parity/12" id="12" npar="8" stride="5880"
        syndrome="AAAA" toc="0:15000:-40000:45000" trackcrcs="00000001 ffffffff"/>
 <entry confidence="1" crc32="0badf00d" id="13" npar="8" stride="5880" toc="0:15000:45000"/>
 <entry confidence="3" crc32="12345678" id="14" npar="8" stride="5880"/>
 <metadata source="musicbrainz" artist="A" album="B"><track name="x"/></metadata>
</ctdb>)";
  const auto entries = parse(xml);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);  // the one without a TOC names no disc
  EXPECT_EQ((*entries)[0].id, 12u);
  EXPECT_EQ((*entries)[0].crc32, 0xa1b2c3d4u);
  EXPECT_EQ((*entries)[0].confidence, 7u);
  EXPECT_EQ((*entries)[0].toc, "0:15000:-40000:45000");
  EXPECT_EQ((*entries)[0].trackCrcs, (std::vector<uint32_t>{1, 0xffffffff}));
  EXPECT_TRUE((*entries)[1].trackCrcs.empty());
  // What the encoder writes reads back the same.
  const auto again = parse(ctdbAnswerXml(*entries));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[0].trackCrcs, (*entries)[0].trackCrcs);
  EXPECT_EQ((*again)[1].crc32, 0x0badf00du);
}

TEST(CtdbAnswer, WhatIsNoAnswerIsRefusedAndOddTrackListsAreLeftOut) {
  const std::string head = "<ctdb>";
  struct Case {
    std::string xml;
    bool parses;
    std::size_t trackCrcs;  // of the first entry, when it parses
  };
  const std::vector<Case> cases = {
      {"", false, 0},
      {"not xml at all", false, 0},
      {"<other><entry crc32='1' confidence='1' toc='0:9000'/></other>", false, 0},
      {"<ctdb><entry crc32='xyz' confidence='1' toc='0:9000'/></ctdb>", false, 0},
      {"<ctdb><entry crc32='123456789' confidence='1' toc='0:9000'/></ctdb>", false, 0},
      {"<ctdb><entry crc32='1' confidence='-1' toc='0:9000'/></ctdb>", false, 0},
      {"<ctdb><entry crc32='1' toc='0:9000'/></ctdb>", false, 0},
      {"<ctdb><entry crc32='1' confidence='1' toc='0:9000'", false, 0},
      {"<ctdb/>", true, 0},
      {"<ctdb><entry crc32='1' confidence='1' toc='0:9000' trackcrcs='1'/></ctdb>", true, 1},
      {"<ctdb><entry crc32='1' confidence='1' toc='0:9000' trackcrcs='1 2'/></ctdb>", true, 0},
      {"<ctdb><entry crc32='1' confidence='1' toc='0:9000' trackcrcs='zz'/></ctdb>", true, 0},
      {"<ctdb><entry crc32='1' confidence='1' toc='0:-9000' trackcrcs='1'/></ctdb>", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const auto entries = parse(c.xml);
    ASSERT_EQ(entries.has_value(), c.parses);
    if (entries && !entries->empty()) {
      EXPECT_EQ((*entries)[0].trackCrcs.size(), c.trackCrcs);
    }
  }
  std::string many = "<ctdb>";
  for (std::size_t i = 0; i <= kMaxCtdbEntries; ++i) {
    many += "<entry crc32='1' confidence='1' toc='0:9000'/>";
  }
  EXPECT_FALSE(parse(many + "</ctdb>"));
}

// ---- The verdicts --------------------------------------------------------

// Three tracks of generated noise, 20, 15 and 25 sectors, recorded in full
// or from track 2 on.
class CtdbVerdicts : public ::testing::Test {
 protected:
  static constexpr int64_t kStarts[] = {0, 20 * kSector, 35 * kSector};
  static constexpr int64_t kEnd = 60 * kSector;

  void SetUp() override {
    audio_ = cueToolsNoise(77, 0, static_cast<std::size_t>(kEnd));
    layout_ = *ctdbLayout(kStarts, kEnd);
    const CrcMarks all = marksOver(audio_, layout_);
    truth_.crc32 = *all.crcOf(layout_.disc.from, layout_.disc.to);
    for (const CtdbSpan& span : layout_.tracks) {
      truth_.trackCrcs.push_back(*all.crcOf(span.from, span.to));
    }
    truth_.confidence = 5;
  }

  // The recording from `fromSample` on, positions counted from its start.
  CtdbReport judge(const std::vector<CtdbEntry>& entries, int64_t fromSample = 0) {
    std::vector<int64_t> starts(std::begin(kStarts), std::end(kStarts));
    for (int64_t& s : starts) s -= fromSample;
    const std::optional<CtdbLayout> layout = ctdbLayout(starts, kEnd - fromSample);
    const std::vector<uint8_t> recorded(audio_.begin() + fromSample * 4, audio_.end());
    const CrcMarks crcs = marksOver(recorded, *layout);
    CtdbLookup lookup;
    lookup.status = CtdbLookup::Status::found;
    lookup.entries = entries;
    return judgeCtdb(lookup, layout, crcs);
  }

  std::vector<uint8_t> audio_;
  CtdbLayout layout_;
  CtdbEntry truth_;
};

TEST_F(CtdbVerdicts, ConfidenceCountsTheEntriesMetOfAllForTheToc) {
  CtdbEntry other = truth_;
  other.crc32 ^= 1;
  other.trackCrcs[1] ^= 1;
  other.confidence = 2;
  const CtdbReport report = judge({truth_, other});
  EXPECT_EQ(report.line(), "CTDB: accurate (confidence 5 of 7)");
  EXPECT_EQ(report.disc.shift_samples, 0);
  ASSERT_EQ(report.tracks.size(), 3u);
  EXPECT_EQ(report.tracks[0].text(), "accurate (confidence 7 of 7)");
  EXPECT_EQ(report.tracks[1].text(), "accurate (confidence 5 of 7)");
  EXPECT_EQ(report.tracks[2].text(), "accurate (confidence 7 of 7)");

  CtdbEntry wrong = other;
  wrong.trackCrcs = {};
  EXPECT_EQ(judge({wrong}).line(), "CTDB: not accurate");
}

// An entry of confidence 0 that the recording meets is still a match, on
// the whole disc and on a range judged by its tracks: said with its
// confidence, never as not accurate.
TEST_F(CtdbVerdicts, AMatchAtConfidenceZeroIsAMatch) {
  CtdbEntry alone = truth_;
  alone.confidence = 0;
  CtdbEntry other = truth_;
  other.crc32 ^= 1;
  other.trackCrcs = {other.trackCrcs[0] ^ 1, other.trackCrcs[1] ^ 1, other.trackCrcs[2] ^ 1};
  other.confidence = 3;
  const struct {
    const char* name;
    std::vector<CtdbEntry> entries;
    int64_t fromSample;
    const char* line;
  } cases[] = {
      {"alone", {alone}, 0, "CTDB: accurate (confidence 0 of 0)"},
      {"beside another", {alone, other}, 0, "CTDB: accurate (confidence 0 of 3)"},
      {"a range", {alone, other}, kStarts[1], "CTDB: accurate (confidence 0 of 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CtdbReport report = judge(c.entries, c.fromSample);
    EXPECT_EQ(report.line(), c.line);
    EXPECT_EQ(report.disc.kind, CtdbVerdict::Kind::accurate);
    for (const CtdbVerdict& track : report.tracks) {
      if (track.kind == CtdbVerdict::Kind::incomplete) continue;
      EXPECT_EQ(track.text(),
                "accurate (confidence 0 of " + std::to_string(report.disc.total) + ")");
    }
  }
}

TEST_F(CtdbVerdicts, ARangeIsJudgedByTheTracksItHoldsWhole) {
  // From track 2's start on: no whole-disc CRC; tracks 2 and 3 meet theirs.
  const CtdbReport report = judge({truth_}, kStarts[1]);
  EXPECT_FALSE(report.disc.crc);
  EXPECT_EQ(report.line(), "CTDB: accurate (confidence 5 of 5)");
  EXPECT_EQ(report.tracks[0].kind, CtdbVerdict::Kind::incomplete);

  CtdbEntry bad = truth_;
  bad.trackCrcs[2] ^= 1;
  EXPECT_EQ(judge({bad}, kStarts[1]).line(), "CTDB: not accurate");
  CtdbEntry none = truth_;
  none.trackCrcs.clear();
  EXPECT_EQ(judge({none}, kStarts[1]).line(),
            "CTDB: not checked: no track checksums in the database");
}

TEST_F(CtdbVerdicts, ALookupThatFoundNothingSaysSo) {
  CtdbLookup lookup;
  const CrcMarks crcs = marksOver(audio_, layout_);
  lookup.status = CtdbLookup::Status::notInDatabase;
  EXPECT_EQ(judgeCtdb(lookup, layout_, crcs).line(), "CTDB: not in database");
  lookup.status = CtdbLookup::Status::notChecked;
  lookup.reason = "lookup off";
  const CtdbReport off = judgeCtdb(lookup, layout_, crcs);
  EXPECT_EQ(off.line(), "CTDB: not checked: lookup off");
  EXPECT_EQ(off.tracks[1].crc, truth_.trackCrcs[1]);  // still told
  const int64_t starts[] = {0};
  EXPECT_FALSE(ctdbLayout(starts, 3 * kCtdbStride_samples - 1));
}

// ---- The lookup ----------------------------------------------------------

TEST(CtdbFetch, TheAnswerForTheTocIsWhatCounts) {
  testing::HttpServer server;
  const std::string toc = "0:9000:-12000:15000";
  const std::string path = "/ctdb/" + ctdbLookupPath(toc);
  CtdbEntry mine{1, 0xaa, 3, {}, toc};
  CtdbEntry other{2, 0xbb, 4, {}, "0:9000:12000"};
  CtdbFetchOptions options;
  options.baseUrl = server.origin() + "/ctdb";
  options.version = "1.0";
  struct Case {
    testing::CannedAnswer answer;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{200, ctdbAnswerXml({mine, other}), false, "text/xml"}, "found 1"},
      {{200, ctdbAnswerXml({other}), false, "text/xml"}, "not in database"},
      {{404, "Not Found"}, "not in database"},
      {{200, "<html>busy</html>", false, "text/html"}, "not checked: unreadable CTDB answer"},
      {{500, "oops"},
       "not checked: 127.0.0.1:" + std::to_string(server.port()) + " answered HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    server.answer(path, c.answer);
    const CtdbLookup lookup = fetchCtdb(toc, options);
    std::string line = lookup.status == CtdbLookup::Status::found
                           ? "found " + std::to_string(lookup.entries.size())
                       : lookup.status == CtdbLookup::Status::notInDatabase
                           ? "not in database"
                           : "not checked: " + lookup.reason;
    EXPECT_EQ(line, c.line);
  }
  ASSERT_FALSE(server.requests().empty());
  EXPECT_NE(server.requests().back().find("GET " + path + " "), std::string::npos)
      << server.requests().back();
  options.baseUrl = "";
  EXPECT_EQ(fetchCtdb(toc, options).reason, "lookup off");
}

// A stop ends a lookup the server stalls, once it has the request: not
// checked, "lookup stopped", long before the lookup's own time is up.
TEST(CtdbFetch, AStopEndsTheLookup) {
  testing::HttpServer server;
  server.stall("/ctdb/");
  CtdbFetchOptions options;
  options.baseUrl = server.origin() + "/ctdb";
  options.version = "1.0";
  options.stopped = [&server] { return !server.requests().empty(); };
  const CtdbLookup lookup = fetchCtdb("0:9000:-12000:15000", options);
  EXPECT_EQ(lookup.status, CtdbLookup::Status::notChecked);
  EXPECT_EQ(lookup.reason, kLookupStopped);
}

}  // namespace
}  // namespace pelkor
