// The read offset advice of --verify: given only when it is consistent (the
// same shift on two tracks, or on a one-track rip with confidence 2 or more),
// and found also through a database of v2 sums; a track is slid over the
// samples the drive holds beyond the recording too. The database is served
// from the image's own sums: whipper's accuraterip-checksum for v1 and v2,
// python for the sector-450 sums.

#include <cstdio>

#include "e2e_fixture.h"
#include "support/http_server.h"
#include "support/run_command.h"

namespace pelkor_e2e {
namespace {

using pelkor::testing::CannedAnswer;
using pelkor::testing::haveTool;
using pelkor::testing::HttpServer;
using pelkor::testing::runCommand;

constexpr int kTrackSectors = 460;  // sector 450 lies in each track

std::string le32Bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

class OffsetAdvice : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    disc_ = new Image(makeImage(*root_ / "images/long.cue",
                                {{"music", kTrackSectors}, {"noise", kTrackSectors}}, 4));
    three_ = new Image(makeImage(
        *root_ / "images/three.cue",
        {{"music", kTrackSectors}, {"noise", kTrackSectors}, {"music", kTrackSectors}}, 6));
  }
  static void TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
    delete three_;
    three_ = nullptr;
    EndToEnd::TearDownTestSuite();
  }

  std::string q(const std::string& name) const { return shellQuoted((dir_ / name).string()); }

  // A track's sums: "v1", "v2" by whipper, "450" (v1 of sector 450) by python.
  uint32_t sum(const Image& disc, const std::string& kind, int track) {
    const std::string audio = disc.tracks(track, track);
    const std::string name = "t" + std::to_string(track) + ".wav";
    const std::string header = "RIFF" + le32Bytes(static_cast<uint32_t>(audio.size() + 36)) +
                               "WAVEfmt " + le32Bytes(16) + std::string("\x01\x00\x02\x00", 4) +
                               le32Bytes(44100) + le32Bytes(44100 * 4) +
                               std::string("\x04\x00\x10\x00", 4) + "data" +
                               le32Bytes(static_cast<uint32_t>(audio.size()));
    writeFile(dir_ / name, header + audio);
    std::string out;
    if (kind == "450") {
      out = runCommand(
                "/usr/bin/python3 -c 'import sys; d = open(sys.argv[1], \"rb\").read()[44:]; "
                "w = [int.from_bytes(d[i:i + 4], \"little\") for i in range(450 * 2352, "
                "451 * 2352, 4)]; print(\"%08X\" % (sum((k + 1) * x for k, x in "
                "enumerate(w)) % 2**32))' " +
                q(name))
                .out;
    } else {
      out = runCommand("accuraterip-checksum --accuraterip-" + kind + " " + q(name) + " " +
                       std::to_string(track) + " " + std::to_string(trackCount(disc)))
                .out;
    }
    return static_cast<uint32_t>(std::stoul(out.substr(0, 8), nullptr, 16));
  }

  static int trackCount(const Image& disc) { return static_cast<int>(disc.trackStart.size()) - 1; }

  // Serves one entry of `disc`: each track's sum of `kind` (a wrong one for `wrongTrack`).
  void serve(HttpServer& server, const Image& disc, const std::string& kind, int confidence,
             int wrongTrack = 0) {
    Outcome info = run({"--info"}, {{"PELKOR_DRIVES", disc.cue.string()}});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        info.out, m,
        std::regex(
            "AccurateRip disc ID: ([0-9]{3})-([0-9a-f]{8})-([0-9a-f]{8})-([0-9a-f]{8})\r\n")))
        << info.out;
    const int tracks = std::stoi(m[1]);
    ASSERT_EQ(tracks, trackCount(disc));
    uint32_t ids[3];
    for (int i = 0; i < 3; ++i) ids[i] = static_cast<uint32_t>(std::stoul(m[i + 2], nullptr, 16));
    std::string body = std::string(1, static_cast<char>(tracks)) + le32Bytes(ids[0]) +
                       le32Bytes(ids[1]) + le32Bytes(ids[2]);
    for (int t = 1; t <= tracks; ++t) {
      const uint32_t checksum = sum(disc, kind, t) ^ (t == wrongTrack ? 1u : 0u);
      body += std::string(1, static_cast<char>(confidence)) + le32Bytes(checksum) +
              le32Bytes(sum(disc, "450", t));
    }
    char path[96];
    std::snprintf(path, sizeof path, "/ar/%x/%x/%x/dBAR-%03d-%08x-%08x-%08x.bin", ids[0] & 0xF,
                  (ids[0] >> 4) & 0xF, (ids[0] >> 8) & 0xF, tracks, ids[0], ids[1], ids[2]);
    server.answer(path, CannedAnswer{200, body});
  }

  inline static Image* disc_ = nullptr;
  inline static Image* three_ = nullptr;
};

TEST_F(OffsetAdvice, OnlyAShiftTheTracksAgreeOnIsAdvised) {
  if (!haveTool("accuraterip-checksum")) GTEST_SKIP() << "whipper is not installed";
  struct Case {
    const char* name;
    std::string tracks;
    std::string kind;  // the database's sums
    int confidence;
    int wrongTrack;
    bool advised;
  };
  const std::vector<Case> cases = {
      {"two tracks agree", "1-", "v1", 5, 0, true},
      {"a database of v2 sums", "1-", "v2", 5, 0, true},
      {"one track of two", "1-", "v1", 5, 2, false},
      // The last track: the samples it lacks shifted fall in the five sectors not counted.
      {"a one-track rip", "2", "v2", 2, 0, true},
      {"a one-track rip of confidence 1", "2", "v1", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    serve(server, *disc_, c.kind, c.confidence, c.wrongTrack);
    Outcome o = run({c.tracks, "--verify"}, {{"PELKOR_DRIVES", disc_->cue.string() + ",offset=30"},
                                             {"PELKOR_ACCURATERIP_URL", server.baseUrl()},
                                             {"PELKOR_CTDB_URL", ""}});
    EXPECT_EQ(o.exitCode, 3) << o.out;
    const bool advised =
        o.out.find(
            "The drive's read offset looks like +30 samples: rip again with --offset=+30.\r\n") !=
        std::string::npos;
    EXPECT_EQ(advised, c.advised) << o.out;
    EXPECT_EQ(o.out.find("The drive's read offset looks like"),
              advised ? o.out.find("The drive's") : std::string::npos);
  }
}

// One track matches shifted only with the samples the drive holds beyond
// the recording: read from the drive, or silence outside the disc, as
// AccurateRip counts it.
TEST_F(OffsetAdvice, OneTrackIsSlidOverTheDrivesSamplesAroundIt) {
  if (!haveTool("accuraterip-checksum")) GTEST_SKIP() << "whipper is not installed";
  struct Case {
    const char* name;
    std::string tracks;
    int driveOffset;
    std::string kind;  // the database's sums
    int confidence;
    bool advised;
    std::string offset = "";  // --offset given
  };
  const std::vector<Case> cases = {
      {"samples after a middle track", "2", 6, "v1", 12, true},
      {"samples before a middle track", "2", -30, "v2", 2, true},
      {"more than a sector after it", "2", 667, "v1", 2, true},
      {"the first track, samples after it", "1", 667, "v2", 5, true},
      {"the first track, samples before the disc", "1", -30, "v1", 5, true},
      {"the last track, samples before it", "3", -30, "v1", 5, true},
      {"the last track, samples past the lead-out", "3", 667, "v2", 5, true},
      {"confidence 1", "2", 6, "v1", 1, false},
      {"the whole disc", "1-", 6, "v1", 12, true},
      // The advice is the drive's offset, the one given counted in.
      {"a one-track rip with an offset given", "2", 6, "v1", 12, true, "--offset=2"},
      {"a whole-disc rip with an offset given", "1-", 6, "v2", 12, true, "--offset=-10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    serve(server, *three_, c.kind, c.confidence);
    std::vector<std::string> args = {c.tracks, "--verify"};
    if (!c.offset.empty()) args.push_back(c.offset);
    Outcome o = run(
        args, {{"PELKOR_DRIVES", three_->cue.string() + ",offset=" + std::to_string(c.driveOffset)},
               {"PELKOR_ACCURATERIP_URL", server.baseUrl()},
               {"PELKOR_CTDB_URL", ""}});
    EXPECT_EQ(o.exitCode, 3) << o.out;
    char advice[128];
    std::snprintf(
        advice, sizeof advice,
        "The drive's read offset looks like %+d samples: rip again with --offset=%+d.\r\n",
        c.driveOffset, c.driveOffset);
    const std::size_t at = o.out.find(advice);
    EXPECT_EQ(at != std::string::npos, c.advised) << o.out;
    EXPECT_EQ(o.out.find("The drive's read offset looks like"),
              c.advised ? o.out.find("The drive's") : std::string::npos)
        << o.out;
  }
}

}  // namespace
}  // namespace pelkor_e2e
