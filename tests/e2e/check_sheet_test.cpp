// A rip checked again from its CUE sheet, without a drive: the lines and
// the exit code are those the rip's own --verify gave, for every shape of
// rip, with the databases' answers made by programs no one here wrote
// (whipper's accuraterip-checksum, python's zlib); a changed sample, a
// damaged FLAC file and a missing file are caught.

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

std::string le32Bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string wavOf(const std::string& audio, uint16_t channels = 2) {
  const uint32_t rate = 44100;
  return "RIFF" + le32Bytes(static_cast<uint32_t>(audio.size() + 36)) + "WAVEfmt " + le32Bytes(16) +
         std::string("\x01\x00", 2) + std::string(1, char(channels)) + std::string(1, '\0') +
         le32Bytes(rate) + le32Bytes(rate * 2 * channels) + std::string(1, char(2 * channels)) +
         std::string("\x00\x10\x00", 3) + "data" + le32Bytes(static_cast<uint32_t>(audio.size())) +
         audio;
}

// The lines --verify and --check both print: the tracks, the summary, the
// CTDB line and the offset advice.
std::string verdictLines(const std::string& console) {
  std::string lines;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t track = line.find("Track ");  // after the progress line's " done"
    if (track != std::string::npos && line.find("CRC32") != std::string::npos) {
      line = line.substr(track);
    }
    for (const char* start : {"Track ", "AccurateRip", "CTDB", "The drive's read offset"}) {
      if (line.starts_with(start)) lines += line + "\n";
    }
  }
  return lines;
}

// The line of `text` that starts with `start`; empty when there is none.
std::string lineOf(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

std::string crlf(const std::string& lines) {
  return std::regex_replace(lines, std::regex("\n"), "\r\n");
}

// Three audio tracks from LBA 0, track 2 with a pregap (INDEX 00 at 180),
// the lead-out at 470.
class CheckSheet : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    disc_ = new Image(makeImage(*root_ / "images/checked.cue",
                                {{"music", 200}, {"music", 150}, {"noise", 120}}, 31));
    writeFile(disc_->cue, R"(FILE "checked.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 00 00:02:30
    INDEX 01 00:02:50
  TRACK 03 AUDIO
    INDEX 01 00:04:50
)");
  }
  static void TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
    EndToEnd::TearDownTestSuite();
  }

  void SetUp() override {
    EndToEnd::SetUp();
    if (!haveTool("accuraterip-checksum")) GTEST_SKIP() << "whipper is not installed";
    if (runCommand("/usr/bin/python3 -c 'import zlib'").exitCode != 0) GTEST_SKIP() << "no python3";
    serveAccurateRip();
    serveCtdb();
  }

  static std::string sectors(int first, int end) {
    return disc_->bin.substr(first * kSectorBytes, (end - first) * kSectorBytes);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }

  // whipper's v1 checksum of a track of the image.
  std::string oracle(int first, int end, int track) {
    const std::string name = "oracle" + std::to_string(track) + ".wav";
    writeFile(at(name), wavOf(sectors(first, end)));
    auto [status, out] =
        runCommand("accuraterip-checksum --accuraterip-v1 " + shellQuoted(at(name).string()) + " " +
                   std::to_string(track) + " 3");
    EXPECT_EQ(status, 0) << out;
    fs::remove(at(name));
    return out.substr(0, 8);
  }

  void serveAccurateRip() {
    Outcome info = run({"--info"}, {{"PELKOR_DRIVES", disc_->cue.string()}});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        info.out, m,
        std::regex("AccurateRip disc ID: 003-([0-9a-f]{8})-([0-9a-f]{8})-([0-9a-f]{8})\r\n")))
        << info.out;
    uint32_t ids[3];
    for (int i = 0; i < 3; ++i) ids[i] = static_cast<uint32_t>(std::stoul(m[i + 1], nullptr, 16));
    std::string body =
        std::string(1, '\x03') + le32Bytes(ids[0]) + le32Bytes(ids[1]) + le32Bytes(ids[2]);
    const std::pair<int, int> spans[] = {{0, 200}, {200, 350}, {350, 470}};
    for (int t = 0; t < 3; ++t) {
      const uint32_t sum = std::stoul(oracle(spans[t].first, spans[t].second, t + 1), nullptr, 16);
      body += std::string(1, '\x07') + le32Bytes(sum) + le32Bytes(0);
    }
    char path[96];
    std::snprintf(path, sizeof path, "/ar/%x/%x/%x/dBAR-003-%08x-%08x-%08x.bin", ids[0] & 0xF,
                  (ids[0] >> 4) & 0xF, (ids[0] >> 8) & 0xF, ids[0], ids[1], ids[2]);
    server_.answer(path, CannedAnswer{200, body});
  }

  std::string crcOf(std::size_t from, std::size_t to) {
    auto [status, out] = runCommand(
        "/usr/bin/python3 -c 'import sys, zlib; d = open(sys.argv[1], \"rb\").read(); "
        "print(\"%08x\" % zlib.crc32(d[int(sys.argv[2]):int(sys.argv[3])]), end=\"\")' " +
        shellQuoted((disc_->cue.parent_path() / "checked.bin").string()) + " " +
        std::to_string(from) + " " + std::to_string(to));
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  void serveCtdb() {
    constexpr std::size_t kSkip = 5880 * 4;
    const std::size_t s = kSectorBytes;
    const std::string toc = "0:200:350:470";
    const std::string disc = crcOf(kSkip, 470 * s - kSkip);
    const std::string tracks = crcOf(kSkip, 200 * s) + " " + crcOf(200 * s, 350 * s) + " " +
                               crcOf(350 * s, 470 * s - kSkip);
    server_.answer("/ctdb/lookup2.php?version=3&ctdb=1&fuzzy=0&metadata=none&toc=" + toc,
                   CannedAnswer{200,
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<ctdb xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\">\n"
                                " <entry confidence=\"4\" crc32=\"" +
                                    disc + "\" id=\"7\" npar=\"8\" stride=\"5880\" toc=\"" + toc +
                                    "\" trackcrcs=\"" + tracks + "\"/>\n</ctdb>\n",
                                false, "text/xml"});
  }

  std::map<std::string, std::string> databases() const {
    return {{"PELKOR_ACCURATERIP_URL", server_.baseUrl()},
            {"PELKOR_CTDB_URL", server_.origin() + "/ctdb"}};
  }

  // A rip of the whole disc with `options` in `folder`; its verdict lines.
  std::string rip(const std::string& folder, std::vector<std::string> options,
                  const std::string& drive = "") {
    fs::create_directories(at(folder));
    options.insert(options.begin(), "0");
    options.push_back("--cue");
    options.push_back("--verify");
    auto env = databases();
    env["PELKOR_DRIVES"] = disc_->cue.string() + drive;
    Outcome o = runPelkor(at(folder), options, env);
    EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
    return verdictLines(o.out);
  }

  // --check run in `folder` with no drive at all.
  Outcome check(const std::string& folder, const std::vector<std::string>& args) {
    auto env = databases();
    env["PELKOR_DRIVES"] = "";
    return runPelkor(at(folder), args, env);
  }

  inline static Image* disc_ = nullptr;
  HttpServer server_;
};

// Every shape of Pelkor's own rips checks to the lines its --verify gave,
// with --check SHEET and --check=SHEET alike; one file and a file per
// track give the same sums.
TEST_F(CheckSheet, EveryShapeOfRipChecksToTheLinesItsVerifyGave) {
  if (!haveTool("flac")) GTEST_SKIP() << "flac is not installed";
  struct Case {
    const char* folder;
    std::vector<std::string> options;
    std::string drive;  // a drive that reads 30 samples late: the rips advise an offset
  };
  const Case cases[] = {
      {"split-wav", {"--split"}, ""},
      {"split-flac", {"--split", "--flac"}, ""},
      {"one-wav", {}, ""},
      {"one-flac", {"--flac=8"}, ""},
      {"late-wav", {"--split"}, ",offset=30"},
      {"late-flac", {"--flac"}, ",offset=30"},
  };
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string verified = rip(c.folder, c.options, c.drive);
    EXPECT_NE(verified.find("CTDB: accurate (confidence 4 of 4)"), std::string::npos) << verified;
    if (!c.drive.empty()) {
      EXPECT_NE(verified.find("The drive's read offset looks like"), std::string::npos) << verified;
    } else {
      EXPECT_NE(verified.find("AccurateRip: 3 of 3 tracks accurate."), std::string::npos)
          << verified;
    }
    Outcome here = check(c.folder, {"--check", "track01.cue"});
    EXPECT_EQ(here.exitCode, 0) << here.out;
    EXPECT_EQ(verdictLines(here.out), verified);
    EXPECT_EQ(here.out, crlf(verified));  // those lines and no other
    Outcome away = check(".", {"--check=" + at(c.folder).string() + "/track01.cue"});
    EXPECT_EQ(away.exitCode, 0) << away.out;
    EXPECT_EQ(away.out, here.out);
    if (first.empty()) first = here.out;
    if (c.drive.empty()) {
      EXPECT_EQ(here.out, first);
    }
  }
}

// Sheets shaped like other rippers': each track's file with its own pregap
// (INDEX 00 at its start) and CRLF lines, an image's BINARY file, and the
// pregap left out as PREGAP silence (silence where the disc has audio: not
// accurate).
TEST_F(CheckSheet, SheetsOfOtherRippersGiveTheDiscTheyDescribe) {
  const std::string verified = rip("ours", {"--split"});
  fs::create_directories(at("eac"));
  writeFile(at("eac/01.wav"), wavOf(sectors(0, 180)));
  writeFile(at("eac/02.wav"), wavOf(sectors(180, 350)));
  writeFile(at("eac/03.wav"), wavOf(sectors(350, 470)));
  writeFile(
      at("eac/gaps prepended.cue"),
      "REM GENRE Test\r\nFILE \"01.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"02.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
      "    INDEX 01 00:00:20\r\nFILE \"03.wav\" WAVE\r\n  TRACK 03 AUDIO\r\n"
      "    INDEX 01 00:00:00\r\n");
  Outcome prepended = check("eac", {"--check", "gaps prepended.cue"});
  EXPECT_EQ(prepended.exitCode, 0) << prepended.out;
  EXPECT_EQ(verdictLines(prepended.out), verified);
  // A disc image's own sheet: one BINARY file.
  Outcome image = check("eac", {"--check", disc_->cue.string()});
  EXPECT_EQ(image.exitCode, 0) << image.out;
  EXPECT_EQ(verdictLines(image.out), verified);

  // The gap as silence the files do not hold: the disc's table of contents,
  // but track 1 ends at 180 and silence stands where its last 20 sectors were.
  writeFile(at("eac/gaps left out.cue"),
            "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"02b.wav\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:00:20\n    INDEX 01 00:00:00\n"
            "FILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
  writeFile(at("eac/02b.wav"), wavOf(sectors(200, 350)));
  Outcome leftOut = check("eac", {"--check", "gaps left out.cue"});
  const std::string lines = verdictLines(leftOut.out);
  EXPECT_EQ(leftOut.exitCode, 3) << leftOut.out;
  EXPECT_NE(lineOf(lines, "Track 01").find("not accurate"), std::string::npos) << lines;
  // Tracks 2 and 3 are what the disc holds there.
  EXPECT_EQ(lineOf(lines, "Track 02"), lineOf(verified, "Track 02"));
  EXPECT_EQ(lineOf(lines, "Track 03"), lineOf(verified, "Track 03"));
}

// One sample changed in a WAV: its track's CRC differs, both databases call
// the rip not accurate, exit 3 as --verify's; a FLAC file whose bytes
// changed fails to decode or to match its MD5 sum: exit 2.
TEST_F(CheckSheet, AChangedSampleIsNotAccurateAndADamagedFlacIsAnError) {
  if (!haveTool("flac")) GTEST_SKIP() << "flac is not installed";
  const std::string verified = rip("wav", {"--split"});
  std::string wav = readFile(at("wav/track02.wav"));
  wav[44 + 70 * kSectorBytes + 2] ^= 0x01;
  writeFile(at("wav/track02.wav"), wav);
  Outcome changed = check("wav", {"--check", "track01.cue"});
  EXPECT_EQ(changed.exitCode, 3) << changed.out;
  const std::string lines = verdictLines(changed.out);
  EXPECT_EQ(lineOf(lines, "Track 01"), lineOf(verified, "Track 01"));
  EXPECT_NE(lineOf(lines, "Track 02").substr(0, 25), lineOf(verified, "Track 02").substr(0, 25));
  EXPECT_NE(lineOf(lines, "Track 02").find("not accurate"), std::string::npos) << lines;
  EXPECT_EQ(lineOf(lines, "CTDB"), "CTDB: not accurate") << lines;

  rip("flac", {"--split", "--flac"});
  std::string flac = readFile(at("flac/track02.flac"));
  flac[flac.size() / 2] ^= 0x10;
  writeFile(at("flac/track02.flac"), flac);
  Outcome damaged = check("flac", {"--check", "track01.cue"});
  EXPECT_EQ(damaged.exitCode, 2) << damaged.out;
  EXPECT_TRUE(std::regex_match(
      damaged.out, std::regex("Error - track01\\.cue: FILE \"track02\\.flac\" \\(line \\d+\\): "
                              "[^\r\n]+\\.\r\n")))
      << damaged.out;
}

// A rip of an Enhanced CD holds no data track, so its sheet tells another
// table of contents than the disc's: its REM DISCID says so in a warning.
TEST_F(CheckSheet, ASheetWithoutTheDiscsDataTrackIsNamedInAWarning) {
  fs::create_directories(at("enhanced"));
  Outcome ripped =
      runPelkor(at("enhanced"), {"0", "--split", "--cue"}, {{"PELKOR_DRIVES", drive(*audio_)}});
  ASSERT_EQ(ripped.exitCode, 0) << ripped.out;
  Outcome o = check("enhanced", {"--check", "track01.cue"});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_TRUE(std::regex_search(
      o.out, std::regex("^Warning - the sheet's REM DISCID [0-9a-f]{8} is not the FreeDB ID of "
                        "the table of contents it tells \\([0-9a-f]{8}\\): it leaves out part "
                        "of the disc, such as a data track\\.\r\nTrack 01  CRC32")))
      << o.out;
}

// What keeps the check from running: one line, exit 64, and no lookup.
TEST_F(CheckSheet, ASheetOrFileThatCannotBeUsedIsOneLineAndExit64) {
  rip("rip", {"--split"});
  fs::copy(at("rip"), at("mono"), fs::copy_options::recursive);
  writeFile(at("mono/track03.wav"), wavOf(sectors(350, 470), 1));
  fs::copy(at("rip"), at("short"), fs::copy_options::recursive);
  const std::string cut = readFile(at("short/track03.wav"));
  writeFile(at("short/track03.wav"), wavOf(cut.substr(44, cut.size() - 44 - 1000)));
  fs::copy(at("rip"), at("gone"), fs::copy_options::recursive);
  fs::remove(at("gone/track03.wav"));
  fs::copy(at("rip"), at("later"), fs::copy_options::recursive);
  writeFile(at("later/track02.cue"),
            "FILE \"track02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  // A WAVE line's file that holds no audio: empty, or text.
  fs::copy(at("rip"), at("empty"), fs::copy_options::recursive);
  writeFile(at("empty/track03.wav"), "");
  fs::copy(at("rip"), at("text"), fs::copy_options::recursive);
  writeFile(at("text/track03.wav"), std::string(3000, 'x'));
  // Sheets whose names and keywords would command a terminal: a window
  // title and a cleared screen in C0, C1 in UTF-8 and as lone bytes.
  fs::copy(at("rip"), at("hostile"), fs::copy_options::recursive);
  const std::string tail = "\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  writeFile(at("hostile/osc.cue"), "FILE \"\x1b]0;owned\x07\x1b[2J.wav\" WAVE" + tail);
  writeFile(at("hostile/keyword.cue"),
            "\x1b[2J\xc2\x9b"
            "31m \"x\"" +
                tail);
  writeFile(at("hostile/\x9d"
               "0;t\x9c.wav"),
            "text");
  writeFile(at("hostile/c1.cue"),
            "FILE \"\x9d"
            "0;t\x9c.wav\" WAVE" +
                tail);
  struct Case {
    const char* folder;
    std::vector<std::string> args;
    std::string line;  // a regular expression
  };
  const Case cases[] = {
      {"rip", {"--check"}, "Error - --check takes one CUE sheet\\."},
      {"rip", {"--check", "track01.cue", "2"}, "Error - --check takes one CUE sheet\\."},
      {"rip", {"--check=track01.cue", "2"}, "Error - --check takes one CUE sheet\\."},
      {"rip", {"--check=none.cue"}, "Error - none\\.cue: No such file or directory\\."},
      {"gone",
       {"--check", "track01.cue"},
       "Error - track01\\.cue: line \\d+: FILE \"track03\\.wav\": No such file or directory\\."},
      {"mono",
       {"--check", "track01.cue"},
       "Error - track01\\.cue: line \\d+: FILE \"track03\\.wav\": holds 44100 Hz, 16 bits, 1 "
       "channels; a CD needs 44100 Hz, 16 bits, 2 channels PCM\\."},
      {"short",
       {"--check", "track01.cue"},
       "Error - track01\\.cue: FILE \"track03\\.wav\" \\(line \\d+\\) is cut short: [^\r\n]+\\."},
      {"empty",
       {"--check", "track01.cue"},
       "Error - track01\\.cue: line \\d+: FILE \"track03\\.wav\": not a WAV file\\."},
      {"text",
       {"--check", "track01.cue"},
       "Error - track01\\.cue: line \\d+: FILE \"track03\\.wav\": not a WAV file\\."},
      {"hostile",
       {"--check", "osc.cue"},
       "Error - osc\\.cue: line 1: FILE \" \\]0;owned  \\[2J\\.wav\": No such file or "
       "directory\\."},
      {"hostile",
       {"--check", "keyword.cue"},
       "Error - keyword\\.cue: line 1: unknown keyword ' \\[2J 31m'\\."},
      {"hostile",
       {"--check", "c1.cue"},
       "Error - c1\\.cue: line 1: FILE \" 0;t \\.wav\": not a WAV file\\."},
      {"later",
       {"--check", "track02.cue"},
       "Error - track02\\.cue: it begins at track 2: the disc's table of contents needs a sheet "
       "from track 1\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (" " + c.args.back()));
    const int asked = server_.accepted();
    Outcome o = check(c.folder, c.args);
    EXPECT_EQ(o.exitCode, 64) << o.out;
    EXPECT_TRUE(std::regex_match(o.out, std::regex(c.line + "\r\n"))) << o.out;
    EXPECT_EQ(server_.accepted(), asked);
  }
}

}  // namespace
}  // namespace pelkor_e2e
