// Rips a music library takes in, run end to end: one file per track, FLAC
// with tags, a CUE sheet, the checks against AccurateRip, the read offset and
// the log. What was written is read back with programs no one here wrote
// (flac, metaflac, cuebreakpoints, whipper's accuraterip-checksum, python's
// yaml) and compared with the image's bytes.

#include <sys/resource.h>

#include <csignal>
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

// A plain 44-byte WAV of `audio`, for the checksum oracle.
std::string wavOf(const std::string& audio) {
  std::string h = "RIFF" + le32Bytes(static_cast<uint32_t>(audio.size() + 36)) + "WAVEfmt " +
                  le32Bytes(16) + std::string("\x01\x00\x02\x00", 4) + le32Bytes(44100) +
                  le32Bytes(44100 * 4) + std::string("\x04\x00\x10\x00", 4) + "data" +
                  le32Bytes(static_cast<uint32_t>(audio.size()));
  return h + audio;
}

// A disc with audio hidden before track 1 (50 sectors), a pregap of 20
// sectors before track 3 and a data track last, with CD-Text and ISRCs: the
// sheet is written over the BIN that make_disc made.
class LibraryRips : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    disc_ = new Image(makeImage(
        *root_ / "images/library.cue",
        {{"music", 50}, {"music", 200}, {"music", 150}, {"noise", 120}, {"data", 60}}, 21));
    // Sector positions: hidden 0-49, track 1 from 50, track 2 from 250,
    // track 3's INDEX 00 at 380 and INDEX 01 at 400, data from 520.
    writeFile(disc_->cue, R"(CATALOG 0012345678905
PERFORMER "The Testers"
TITLE "Generated Album"
FILE "library.bin" BINARY
  TRACK 01 AUDIO
    TITLE "Opening"
    ISRC XXPKR2600001
    INDEX 00 00:00:00
    INDEX 01 00:00:50
  TRACK 02 AUDIO
    TITLE "Middle"
    PERFORMER "A Guest"
    FLAGS PRE
    INDEX 01 00:03:25
  TRACK 03 AUDIO
    TITLE "Last Song"
    INDEX 00 00:05:05
    INDEX 01 00:05:25
  TRACK 04 MODE1/2352
    INDEX 01 00:06:70
)");
  }
  static void TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
    EndToEnd::TearDownTestSuite();
  }

  // The image's bytes of sectors [first, end).
  static std::string sectors(int first, int end) {
    return disc_->bin.substr(first * kSectorBytes, (end - first) * kSectorBytes);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }
  std::string q(const std::string& name) const { return shellQuoted(at(name).string()); }

  // The raw audio `flac -d` decodes from a file.
  std::string decoded(const std::string& flacName) {
    const std::string raw = flacName + ".raw";
    auto [status, out] =
        runCommand("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " + q(raw) +
                   " " + q(flacName));
    EXPECT_EQ(status, 0) << out;
    return readFile(at(raw));
  }

  std::map<std::string, std::string> env(const std::string& options = "") const {
    return {{"PELKOR_DRIVES", drive(*disc_, options)},
            {"PELKOR_ACCURATERIP_URL", ""},
            {"PELKOR_CTDB_URL", ""}};
  }

  inline static Image* disc_ = nullptr;
};

// Each track's file holds its span: from its INDEX 01 to the next track's, so
// a pregap travels with the track before it; the hidden audio is track 00.
TEST_F(LibraryRips, SplitWritesEveryTrackAsItsSpanOfTheDisc) {
  Outcome o = run({"1-", "--split"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out << o.err;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"track00.wav", sectors(0, 50)},
      {"track01.wav", sectors(50, 250)},
      {"track02.wav", sectors(250, 400)},  // track 3's pregap at its end
      {"track03.wav", sectors(400, 520)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    std::string wav = readFile(at(name));
    expectTrueHeader(wav);
    EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, bytes) == 0);
  }
  EXPECT_FALSE(fs::exists(at("track04.wav")));
}

TEST_F(LibraryRips, WithoutSplitTheRangeStartsAtTrackOnesIndexOne) {
  Outcome o = run({"1-"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  std::string wav = readFile(at("track01.wav"));
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, sectors(50, 520)) == 0);
  EXPECT_FALSE(fs::exists(at("track00.wav")));
}

TEST_F(LibraryRips, FlacFilesDecodeToTheTrackBytesAndCarryTheirTags) {
  if (!haveTool("flac") || !haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  Outcome o = run({"1-", "--split", "--flac=3", "--verify"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out << o.err;
  EXPECT_EQ(decoded("track00.flac"), sectors(0, 50));
  EXPECT_EQ(decoded("track01.flac"), sectors(50, 250));
  EXPECT_EQ(decoded("track02.flac"), sectors(250, 400));
  EXPECT_EQ(decoded("track03.flac"), sectors(400, 520));
  EXPECT_EQ(runCommand("flac -s -t " + q("track02.flac")).exitCode, 0);

  auto [status, tags] = runCommand("metaflac --export-tags-to=- " + q("track02.flac"));
  ASSERT_EQ(status, 0);
  for (const char* tag : {"TRACKNUMBER=2\n", "TRACKTOTAL=3\n", "TITLE=Middle\n", "ARTIST=A Guest\n",
                          "ALBUM=Generated Album\n", "ENCODER=pelkor 1.0\n"}) {
    EXPECT_NE(tags.find(tag), std::string::npos) << tag << " in\n" << tags;
  }
  EXPECT_NE(tags.find("MUSICBRAINZ_DISCID="), std::string::npos) << tags;
  // The checksums the verify lines show, as tags.
  std::smatch line;
  ASSERT_TRUE(std::regex_search(o.out, line,
                                std::regex("Track 02  CRC32 ([0-9A-F]{8})  AccurateRip v1 "
                                           "[0-9A-F]{8} v2 ([0-9A-F]{8})")))
      << o.out;
  EXPECT_NE(tags.find("CRC32=" + line[1].str() + "\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("ACCURATERIPV2=" + line[2].str() + "\n"), std::string::npos) << tags;
  auto [s1, first] = runCommand("metaflac --export-tags-to=- " + q("track01.flac"));
  EXPECT_NE(first.find("ISRC=XXPKR2600001\n"), std::string::npos) << first;
}

TEST_F(LibraryRips, OneFlacForTheRangeCarriesACueSheetOfTheTrackStarts) {
  if (!haveTool("flac") || !haveTool("metaflac")) GTEST_SKIP() << "flac is not installed";
  Outcome o = run({"1-", "--flac"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  EXPECT_EQ(decoded("track01.flac"), sectors(50, 520));
  auto [status, list] = runCommand("metaflac --list --block-type=CUESHEET " + q("track01.flac"));
  ASSERT_EQ(status, 0) << list;
  // Track offsets in samples from the file's start: track 2, track 3 from its
  // INDEX 00 (20 sectors before its INDEX 01), and the lead-out.
  for (int sector : {200, 330, 470}) {
    EXPECT_NE(list.find("      offset: " + std::to_string(sector * 588) + "\n"), std::string::npos)
        << sector << " in\n"
        << list;
  }
  EXPECT_NE(list.find("          offset: " + std::to_string(20 * 588) + "\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find("media catalog number: 0012345678905"), std::string::npos) << list;
}

TEST_F(LibraryRips, TheCueSheetGivesBackTheDiscsBreakPoints) {
  if (!haveTool("cuebreakpoints")) GTEST_SKIP() << "cuetools is not installed";
  Outcome o = run({"1-", "--cue"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  const std::string sheet = readFile(at("track01.cue"));
  EXPECT_NE(sheet.find("FILE \"track01.wav\" WAVE"), std::string::npos) << sheet;
  for (const char* line :
       {"CATALOG 0012345678905", "TITLE \"Generated Album\"", "PERFORMER \"The Testers\"",
        "ISRC XXPKR2600001", "FLAGS PRE", "REM DISCID ", "REM MUSICBRAINZ_DISCID "}) {
    EXPECT_NE(sheet.find(line), std::string::npos) << line << " in\n" << sheet;
  }
  // Break points are where each track's INDEX 01 lies in the file (mm:ss.ff).
  auto [status, points] = runCommand("cuebreakpoints " + q("track01.cue"));
  ASSERT_EQ(status, 0) << points;
  EXPECT_EQ(points, "0:02.50\n0:04.50\n");  // sectors 200 and 350 of the file
}

TEST_F(LibraryRips, ASplitSheetNamesEveryFileWithThePregapBeforeIt) {
  Outcome o = run({"1-", "--split", "--cue"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  const std::string sheet = readFile(at("track00.cue"));
  const std::string want = R"(FILE "track00.wav" WAVE
  TRACK 01 AUDIO
    TITLE "Opening"
    ISRC XXPKR2600001
    INDEX 00 00:00:00
FILE "track01.wav" WAVE
    INDEX 01 00:00:00
FILE "track02.wav" WAVE
  TRACK 02 AUDIO
    TITLE "Middle"
    PERFORMER "A Guest"
    FLAGS PRE
    INDEX 01 00:00:00
  TRACK 03 AUDIO
    TITLE "Last Song"
    INDEX 00 00:01:55
FILE "track03.wav" WAVE
    INDEX 01 00:00:00
)";
  EXPECT_NE(sheet.find(want), std::string::npos) << sheet;
}

// A key stops the rip after the first chunk: the file in progress is whole
// (a true header, a valid FLAC) and no later file exists.
TEST_F(LibraryRips, AKeyLeavesTheTrackInProgressWholeAndNoLaterFiles) {
  for (const char* format : {"--split", "--flac"}) {
    SCOPED_TRACE(format);
    Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals";
    pty.type("q");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const bool flac = std::string(format) == "--flac";
    Outcome o =
        runPelkor(dir_, {"1-", "--split", format}, env(), "", nullptr, pty.asStandardInput());
    EXPECT_EQ(o.exitCode, 0) << o.out;
    // The hidden track's 50 sectors are longer than one chunk.
    const std::string ext = flac ? ".flac" : ".wav";
    ASSERT_TRUE(fs::exists(at("track00" + ext)));
    EXPECT_FALSE(fs::exists(at("track01" + ext)));
    const std::string partial = sectors(0, 50).substr(0, 32768);
    if (flac) {
      if (!haveTool("flac")) continue;
      EXPECT_EQ(runCommand("flac -s -t " + q("track00.flac")).exitCode, 0);
      EXPECT_EQ(decoded("track00.flac"), partial);
    } else {
      std::string wav = readFile(at("track00.wav"));
      expectTrueHeader(wav);
      EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, partial) == 0);
    }
  }
}

TEST_F(LibraryRips, AWriteFailurePartWayIsReportedAndTheFileKeepsWhatWasWritten) {
  static constexpr rlim_t kLimit = 100000;  // within track 2's file
  Outcome o = runPelkor(dir_, {"2-", "--split"}, env(), "", nullptr, [] {
    rlimit size{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &size);
  });
  EXPECT_EQ(o.exitCode, 2) << o.out;
  EXPECT_NE(o.out.find("Error - writing track02.wav failed: File too large.\r\n"),
            std::string::npos)
      << o.out;
  std::string wav = readFile(at("track02.wav"));
  ASSERT_EQ(wav.size(), kLimit);
  expectTrueHeader(wav);
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos,
                          sectors(250, 400).substr(0, kLimit - kHeaderBytes)) == 0);
  EXPECT_FALSE(fs::exists(at("track03.wav")));
}

// A re-rip cut short by a full disk (here a size limit) never replaces the
// complete file of the earlier rip: that stays, the partial recording keeps
// its temporary name and the error line names it.
TEST_F(LibraryRips, AFailedReRipLeavesTheCompleteFileAndKeepsThePartialAside) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
  };
  const std::vector<Case> cases = {{{"2"}, "track02.wav"},
                                   {{"2-", "--split"}, "track02.wav"},
                                   {{"2", "--flac"}, "track02.flac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(run(c.args, env()).exitCode, 0);
    const std::string complete = readFile(at(c.name));
    Outcome o = runPelkor(dir_, c.args, env(), "", nullptr, [] {
      rlimit size{30000, 30000};
      setrlimit(RLIMIT_FSIZE, &size);
    });
    EXPECT_EQ(o.exitCode, 2) << o.out;
    EXPECT_TRUE(readFile(at(c.name)) == complete);
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with("." + c.name + ".")) {
        kept.push_back(entry.path().filename().string());
      }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(o.out.find("Error - writing " + c.name + " failed: File too large; " + c.name +
                         " is left as it was, the partial recording is " + kept[0] + ".\r\n"),
              std::string::npos)
        << o.out;
    if (c.name.ends_with(".flac") && haveTool("flac")) {
      EXPECT_EQ(runCommand("flac -s -t " + q(kept[0])).exitCode, 0);
    }
  }
}

// The sheet and the log follow the audio's rule: a re-rip cut short by a
// size limit leaves the earlier rip's sheet and log as they were and puts its
// own sealed log beside them, naming the partial recording it kept; so a
// --resume still finds the earlier log. The same for every number of
// encoders, WAV or FLAC, one file or one a track.
TEST_F(LibraryRips, AFailedReRipLeavesTheCompleteSheetAndLogAndLogsItselfAside) {
  struct Case {
    std::vector<std::string> args;
    std::string name;  // the file the limit cuts short
  };
  const std::vector<std::string> split = {"2-", "--split", "--test", "--dir=lib"};
  std::vector<std::string> splitFlac = split;
  splitFlac.push_back("--flac");
  const std::vector<Case> cases = {{{"2", "--dir=lib"}, "track02.wav"},
                                   {{"2", "--flac", "--dir=lib"}, "track02.flac"},
                                   {split, "track02.wav"},
                                   {splitFlac, "track02.flac"}};
  for (const Case& c : cases) {
    for (const char* encoders : {"1", "4", "16"}) {
      std::string label = std::string("PELKOR_ENCODERS=") + encoders;
      for (const std::string& a : c.args) label += " " + a;
      SCOPED_TRACE(label);
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      std::map<std::string, std::string> e = env();
      e["PELKOR_ENCODERS"] = encoders;
      std::vector<std::string> args = c.args;
      // A WAV file already there is another rip's but for --force.
      args.insert(args.end(), {"--cue", "--log", "--force"});
      ASSERT_EQ(runPelkor(dir_, args, e).exitCode, 0);
      const std::string audio = readFile(at("lib/" + c.name));
      const std::string sheet = readFile(at("lib/track02.cue"));
      const std::string log = readFile(at("lib/track02.log"));
      Outcome o = runPelkor(dir_, args, e, "", nullptr, [] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit size{30000, 30000};
        setrlimit(RLIMIT_FSIZE, &size);
      });
      EXPECT_EQ(o.exitCode, 2) << o.out;
      EXPECT_TRUE(readFile(at("lib/" + c.name)) == audio);
      EXPECT_EQ(readFile(at("lib/track02.cue")), sheet);
      EXPECT_EQ(readFile(at("lib/track02.log")), log);
      std::vector<std::string> kept;
      for (const auto& entry : fs::directory_iterator(at("lib"))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("." + c.name + ".")) kept.push_back(name);
      }
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_NE(
          o.out.find("Error - writing lib/" + c.name + " failed: File too large; lib/" + c.name +
                     " is left as it was, the partial recording is lib/" + kept[0] + ".\r\n"),
          std::string::npos)
          << o.out;
      const std::string failed = readFile(at("lib/track02.log.failed"));
      EXPECT_NE(failed.find("name: \"lib/" + kept[0] + "\""), std::string::npos) << failed;
      EXPECT_NE(failed.find("exit_code: 2\n"), std::string::npos) << failed;
      EXPECT_EQ(run({"--check-log=lib/track02.log.failed"}, env()).exitCode, 0);
      if (c.args[1] != "--split") continue;
      // The earlier log is whole, and its tracks are all there.
      args.push_back("--resume");
      Outcome resumed = runPelkor(dir_, args, e);
      EXPECT_EQ(resumed.exitCode, 0) << resumed.out;
      EXPECT_NE(resumed.out.find("Resume: every track is kept from the run of "), std::string::npos)
          << resumed.out;
    }
  }
}

// A FLAC cut short by a size limit still takes its name when none stands
// there, and then decodes whole: STREAMINFO and the audio agree.
TEST_F(LibraryRips, AFlacCutShortDecodesWholeWithItsTrueLength) {
  if (!haveTool("flac") || !haveTool("metaflac")) GTEST_SKIP() << "no flac or metaflac";
  Outcome o = runPelkor(dir_, {"2", "--flac"}, env(), "", nullptr, [] {
    rlimit size{60000, 60000};
    setrlimit(RLIMIT_FSIZE, &size);
  });
  EXPECT_EQ(o.exitCode, 2) << o.out;
  EXPECT_NE(o.out.find("Error - writing track02.flac failed: File too large.\r\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(runCommand("flac -s -t " + q("track02.flac")).exitCode, 0);
  const std::string audio = decoded("track02.flac");
  EXPECT_GT(audio.size(), 0u);
  EXPECT_TRUE(sectors(250, 400).compare(0, audio.size(), audio) == 0);
  EXPECT_EQ(runCommand("metaflac --show-total-samples " + q("track02.flac")).out,
            std::to_string(audio.size() / 4) + "\n");
}

// As root, who may write any file, a read-only output file is still left alone.
TEST_F(LibraryRips, AReadOnlyOutputFileIsLeftAloneAlsoByRoot) {
  writeFile(at("track02.wav"), "old contents");
  fs::permissions(at("track02.wav"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Outcome o = run({"2"}, env());
  EXPECT_EQ(o.exitCode, 2) << o.out;
  EXPECT_NE(o.out.find("Error - cannot create track02.wav: Permission denied.\r\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(readFile(at("track02.wav")), "old contents");
}

// ---- The checks ----------------------------------------------------------

class VerifiedRips : public LibraryRips {
 protected:
  // whipper's checksum of the image's bytes of a track.
  std::string oracle(const std::string& version, int first, int end, int track, int tracks) {
    const std::string name = "oracle" + std::to_string(track) + ".wav";
    writeFile(at(name), wavOf(sectors(first, end)));
    auto [status, out] =
        runCommand("accuraterip-checksum --accuraterip-" + version + " " + q(name) + " " +
                   std::to_string(track) + " " + std::to_string(tracks));
    EXPECT_EQ(status, 0) << out;
    return out.substr(0, 8);
  }

  // The AccurateRip answer for this disc with the true v1 checksums.
  std::string answer(uint32_t id1, uint32_t id2, uint32_t freedb) {
    std::string body = std::string(1, '\x03') + le32Bytes(id1) + le32Bytes(id2) + le32Bytes(freedb);
    const std::pair<int, int> spans[] = {{50, 250}, {250, 400}, {400, 520}};
    for (int t = 0; t < 3; ++t) {
      uint32_t sum =
          std::stoul(oracle("v1", spans[t].first, spans[t].second, t + 1, 3), nullptr, 16);
      body += std::string(1, '\x09') + le32Bytes(sum) + le32Bytes(0);
    }
    return body;
  }

  // The disc's AccurateRip ID from --info: "nnn-aaaaaaaa-bbbbbbbb-ffffffff".
  std::vector<uint32_t> discIds() {
    Outcome info = run({"--info"}, env());
    std::smatch m;
    EXPECT_TRUE(std::regex_search(
        info.out, m,
        std::regex("AccurateRip disc ID: 003-([0-9a-f]{8})-([0-9a-f]{8})-([0-9a-f]{8})\r\n")))
        << info.out;
    if (m.empty()) return {0, 0, 0};
    return {static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
            static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)),
            static_cast<uint32_t>(std::stoul(m[3], nullptr, 16))};
  }

  void serve(HttpServer& server) {
    const auto ids = discIds();
    char path[96];
    std::snprintf(path, sizeof path, "/ar/%x/%x/%x/dBAR-003-%08x-%08x-%08x.bin", ids[0] & 0xF,
                  (ids[0] >> 4) & 0xF, (ids[0] >> 8) & 0xF, ids[0], ids[1], ids[2]);
    server.answer(path, CannedAnswer{200, answer(ids[0], ids[1], ids[2])});
  }
};

TEST_F(VerifiedRips, TheChecksumsAreWhippersAndTheDatabaseAgrees) {
  if (!haveTool("accuraterip-checksum")) GTEST_SKIP() << "whipper is not installed";
  HttpServer server;
  serve(server);
  auto e = env();
  e["PELKOR_ACCURATERIP_URL"] = server.baseUrl();
  Outcome o = run({"1-", "--verify"}, e);
  EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
  const std::pair<int, int> spans[] = {{50, 250}, {250, 400}, {400, 520}};
  for (int t = 0; t < 3; ++t) {
    const std::string v1 = oracle("v1", spans[t].first, spans[t].second, t + 1, 3);
    const std::string v2 = oracle("v2", spans[t].first, spans[t].second, t + 1, 3);
    const std::string line = "Track 0" + std::to_string(t + 1) + "  CRC32 ";
    const std::size_t at = o.out.find(line);
    ASSERT_NE(at, std::string::npos) << o.out;
    const std::string sums = "  AccurateRip v1 " + v1 + " v2 " + v2;
    EXPECT_EQ(o.out.substr(at + line.size() + 8, sums.size()), sums) << o.out;
    EXPECT_NE(o.out.find("accurate (confidence 9, v1)", at), std::string::npos) << o.out;
  }
  EXPECT_NE(o.out.find("AccurateRip: 3 of 3 tracks accurate.\r\n"), std::string::npos) << o.out;
}

// A drive whose read offset is +48 rips every track 48 samples early: no
// track matches where it was recorded, each matches shifted, and the run
// says which offset to use; with it, the rip is the image's bytes.
TEST_F(VerifiedRips, AShiftedMatchTellsTheReadOffsetAndTheOffsetCorrectsIt) {
  if (!haveTool("accuraterip-checksum")) GTEST_SKIP() << "whipper is not installed";
  HttpServer server;
  serve(server);
  auto e = env(",offset=48");
  e["PELKOR_ACCURATERIP_URL"] = server.baseUrl();
  Outcome shifted = run({"1-", "--verify"}, e);
  EXPECT_EQ(shifted.exitCode, 3) << shifted.out;
  EXPECT_NE(shifted.out.find("not accurate (database: 1 entry, best confidence 9)"),
            std::string::npos)
      << shifted.out;
  EXPECT_NE(shifted.out.find("The drive's read offset looks like +48 samples: rip again with "
                             "--offset=+48.\r\n"),
            std::string::npos)
      << shifted.out;

  Outcome corrected = run({"1-", "--verify", "--offset=48", "--split"}, e);
  EXPECT_EQ(corrected.exitCode, 0) << corrected.out;
  EXPECT_NE(corrected.out.find("AccurateRip: 3 of 3 tracks accurate."), std::string::npos)
      << corrected.out;
  // Tracks that do not reach the disc's end are the image's bytes exactly.
  std::string wav = readFile(at("track02.wav"));
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, sectors(250, 400)) == 0);
}

// Damage explains the mismatch it causes: a damaged rip that is also not
// accurate ends with 5, not 3.
TEST_F(VerifiedRips, DamageWinsOverANotAccurateTrack) {
  if (!haveTool("accuraterip-checksum")) GTEST_SKIP() << "whipper is not installed";
  HttpServer server;
  serve(server);
  auto e = env(",bad=300");
  e["PELKOR_ACCURATERIP_URL"] = server.baseUrl();
  Outcome o = run({"2", "--verify"}, e);
  EXPECT_EQ(o.exitCode, 5) << o.out;
  EXPECT_NE(o.out.find("Warning - "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("not accurate"), std::string::npos) << o.out;
}

TEST_F(VerifiedRips, AnOffsetWithJitterStillRipsOneRunOfTheImagesBytes) {
  // Without CCM a read cache would hide position errors: that drive has none.
  for (const auto& [ccm, drive] : {std::pair{"/CCM=1", ",offset=48,jitter=8,cache=27,seed=4"},
                                   std::pair{"/CCM=0", ",offset=48,jitter=8,seed=4"}}) {
    SCOPED_TRACE(ccm);
    Outcome o = run({"2", ccm, "--offset=48"}, env(drive));
    // Read in order, nothing anchors the start, and the run says so.
    EXPECT_EQ(o.exitCode, std::string(ccm) == "/CCM=1" ? 0 : 5) << o.out;
    // One contiguous run of the image's bytes within the jitter of track 2.
    std::string audio = readFile(at("track02.wav")).substr(kHeaderBytes);
    ASSERT_GT(audio.size(), 4096u);
    const std::size_t start = 250 * kSectorBytes;
    const std::size_t found = disc_->bin.find(audio.substr(0, 4096), start - 8 * 4);
    ASSERT_NE(found, std::string::npos);
    EXPECT_LE(found, start + 8 * 4);
    EXPECT_TRUE(disc_->bin.compare(found, audio.size(), audio) == 0);
  }
}

TEST_F(VerifiedRips, ALookupThatFailsNeverChangesTheRecording) {
  HttpServer silent(true);  // accepts and never answers
  auto e = env();
  e["PELKOR_ACCURATERIP_URL"] = "http://127.0.0.1:1/ar";  // nothing listens there
  Outcome refused = run({"2", "--verify"}, e);
  EXPECT_EQ(refused.exitCode, 0);
  EXPECT_NE(refused.out.find("not checked: "), std::string::npos) << refused.out;
  std::string wav = readFile(at("track02.wav"));
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, sectors(250, 400)) == 0);
}

// A stop signal during the lookup ends it at once, and the run with 128 + N;
// the recording, done before it, is whole.
TEST_F(VerifiedRips, AStopSignalDuringTheLookupEndsItAndTheRun) {
  HttpServer silent(/*neverAnswer=*/true);
  auto e = env();
  e["PELKOR_ACCURATERIP_URL"] = silent.baseUrl();
  BackgroundRun rip(dir_, {"2", "--verify"}, e);
  ASSERT_TRUE(rip.waitUntil([&] { return silent.accepted() > 0; })) << rip.console();
  ASSERT_EQ(kill(rip.pid(), SIGINT), 0);
  const Outcome o = rip.finish();
  EXPECT_EQ(o.exitCode, 128 + SIGINT) << o.out;
  EXPECT_NE(o.out.find(" done\r\nTrack 02  CRC32 "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("not checked: lookup stopped\r\n"), std::string::npos) << o.out;
  std::string wav = readFile(at("track02.wav"));
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, sectors(250, 400)) == 0);
}

// A stop signal that ended the recording forbids the lookup: nothing is
// asked of the server. The console holds a page, so the run is still
// recording (a long track) when the signal comes.
TEST_F(VerifiedRips, AStopSignalDuringTheRecordingForbidsTheLookup) {
  const Image big = makeImage(dir_ / "big.cue", {{"music", 6000}}, 12);
  HttpServer server;
  BackgroundRun rip(dir_, {"1", "--verify"},
                    {{"PELKOR_DRIVES", drive(big)}, {"PELKOR_ACCURATERIP_URL", server.baseUrl()}},
                    4096);
  ASSERT_TRUE(rip.waitForConsole("CD stream initialized.")) << rip.console();
  ASSERT_EQ(kill(rip.pid(), SIGTERM), 0);
  const Outcome o = rip.finish();
  EXPECT_EQ(o.exitCode, 128 + SIGTERM) << o.out;
  EXPECT_NE(o.out.find("AccurateRip: not checked (lookup stopped).\r\n"), std::string::npos)
      << o.out;
  EXPECT_EQ(server.accepted(), 0);
  const auto size = fs::file_size(at("track01.wav"));
  EXPECT_LT(size, kHeaderBytes + big.bin.size()) << "the signal ended the recording";
}

TEST_F(VerifiedRips, TheLogIsYamlWithTheRunsFacts) {
  if (runCommand("/usr/bin/python3 -c 'import yaml'").exitCode != 0)
    GTEST_SKIP() << "no python3 yaml";
  Outcome o = run({"2-3", "--log", "--verify"}, env(",bad=300"));
  EXPECT_EQ(o.exitCode, 5) << o.out;  // a block given up: recorded with damage
  EXPECT_NE(o.out.find("Warning - "), std::string::npos) << o.out;
  const std::string script =
      "import sys, yaml\n"
      "log = yaml.safe_load(open(sys.argv[1]))\n"
      "print(sorted(log))\n"
      "print(log['pelkor']['version'], log['drive']['path'].endswith('library.cue'))\n"
      "print(sorted(log['tracks']), log['tracks'][2]['result'])\n"
      "print(log['summary']['exit_code'], len(log['summary']['read_errors']) > 0)\n"
      "print(log['settings']['CCM'], log['disc']['toc'][0]['start_lba'])\n";
  writeFile(at("check.py"), script);
  auto [status, out] = runCommand("/usr/bin/python3 " + q("check.py") + " " + q("track02.log"));
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "['disc', 'drive', 'pelkor', 'settings', 'sha256', 'summary', 'tracks']\n"
            "1.0 True\n"
            "[2, 3] not checked: lookup off\n"
            "5 True\n"
            "1 50\n");
}

// ---- The CTDB ------------------------------------------------------------

// A local CTDB that knows this disc, its CRCs taken from the image's bytes
// by python's zlib: the disc's audio run is tracks 1 to 3, 470 sectors (an
// exact number of strides, so ten sectors are left off either end).
class CtdbRips : public VerifiedRips {
 protected:
  static constexpr const char* kToc = "50:250:400:-520:580";

  // python's CRC-32 of the image's bytes [from, to).
  std::string crcOf(std::size_t from, std::size_t to) {
    auto [status, out] = runCommand(
        "/usr/bin/python3 -c 'import sys, zlib; d = open(sys.argv[1], \"rb\").read(); "
        "print(\"%08x\" % zlib.crc32(d[int(sys.argv[2]):int(sys.argv[3])]), end=\"\")' " +
        shellQuoted((disc_->cue.parent_path() / "library.bin").string()) + " " +
        std::to_string(from) + " " + std::to_string(to));
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  // An entry of the true CRCs with `confidence`, and one of another pressing.
  std::string ctdbAnswer(int confidence, bool trueCrcs) {
    constexpr std::size_t kSkip = 5880 * 4;
    const std::size_t s = kSectorBytes;
    std::string disc = crcOf(50 * s + kSkip, 520 * s - kSkip);
    std::string tracks = crcOf(50 * s + kSkip, 250 * s) + " " + crcOf(250 * s, 400 * s) + " " +
                         crcOf(400 * s, 520 * s - kSkip);
    if (!trueCrcs) {
      disc = "0badf00d";
      tracks = "00000001 00000002 00000003";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ctdb xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\">\n"
           " <entry confidence=\"" +
           std::to_string(confidence) + "\" crc32=\"" + disc +
           "\" id=\"7\" npar=\"8\" stride=\"5880\" toc=\"" + kToc + "\" trackcrcs=\"" + tracks +
           "\"/>\n"
           " <entry confidence=\"2\" crc32=\"12345678\" id=\"8\" npar=\"8\" stride=\"5880\" "
           "toc=\"" +
           kToc + "\" trackcrcs=\"00000004 00000005 00000006\"/>\n</ctdb>\n";
  }

  std::map<std::string, std::string> ctdbEnv(HttpServer& server, const CannedAnswer& canned,
                                             const std::string& drive = "") {
    server.answer(
        std::string("/ctdb/lookup2.php?version=3&ctdb=1&fuzzy=0&metadata=none&toc=") + kToc,
        canned);
    auto e = env(drive);
    e["PELKOR_CTDB_URL"] = server.origin() + "/ctdb";
    return e;
  }
};

TEST_F(CtdbRips, TheDiscIsJudgedByTheDatabasesCrcsAndTheRecordingNeverChanges) {
  if (runCommand("/usr/bin/python3 -c 'import zlib'").exitCode != 0) GTEST_SKIP() << "no python3";
  struct Case {
    std::vector<std::string> args;
    std::string drive;
    int status;  // of the answer
    bool trueCrcs;
    std::string line;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"1-"}, "", 200, true, "CTDB: accurate (confidence 3 of 5)", 0},
      // A drive that reads 48 samples early still meets the disc's CRC shifted.
      {{"1-"}, ",offset=48", 200, true, "CTDB: accurate (confidence 3 of 5)", 0},
      {{"1-"}, "", 200, false, "CTDB: not accurate", 3},
      {{"1-"}, "", 404, true, "CTDB: not in database", 0},
      // A range: judged by the tracks it holds whole.
      {{"2"}, "", 200, true, "CTDB: accurate (confidence 3 of 5)", 0},
      {{"2-"}, "", 200, false, "CTDB: not accurate", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + c.drive + " " + c.line);
    HttpServer server;
    std::vector<std::string> args = c.args;
    args.push_back("--verify");
    Outcome o = run(args, ctdbEnv(server,
                                  CannedAnswer{c.status, ctdbAnswer(3, c.trueCrcs), false,
                                               "text/xml; charset=UTF-8"},
                                  c.drive));
    EXPECT_EQ(o.exitCode, c.exitCode) << o.out;
    EXPECT_NE(o.out.find("\r\n" + c.line + "\r\n"), std::string::npos) << o.out;
    if (c.drive.empty()) {
      const std::string wav = readFile(at(c.args[0] == "1-" ? "track01.wav" : "track02.wav"));
      const int first = c.args[0] == "1-" ? 50 : 250;
      const int end = c.args[0] == "2" ? 400 : 520;
      EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, sectors(first, end)) == 0);
    }
  }
}

// Neither database calls the rip accurate and one calls it not accurate:
// exit 3; one that calls it accurate outweighs the other.
TEST_F(CtdbRips, OneDatabaseThatCallsTheRipAccurateOutweighsTheOther) {
  if (!haveTool("accuraterip-checksum")) GTEST_SKIP() << "whipper is not installed";
  HttpServer server;
  serve(server);  // AccurateRip's true sums: the early drive is not accurate there
  auto e = ctdbEnv(server, CannedAnswer{200, ctdbAnswer(3, true), false, "text/xml"}, ",offset=48");
  e["PELKOR_ACCURATERIP_URL"] = server.baseUrl();
  Outcome o = run({"1-", "--verify"}, e);
  EXPECT_NE(o.out.find("not accurate (database: 1 entry"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("CTDB: accurate (confidence 3 of 5)"), std::string::npos) << o.out;
  EXPECT_EQ(o.exitCode, 0) << o.out;
}

// The log proves the rip: every file's SHA-256 is sha256sum's, every track's
// CRC32 and peak are python's of the image's bytes (the hidden track's too),
// the CTDB's verdict per track, and its seal holds until a byte changes.
TEST_F(CtdbRips, TheLogProvesTheRipAndItsSealCatchesAChangedByte) {
  if (runCommand("/usr/bin/python3 -c 'import yaml'").exitCode != 0) GTEST_SKIP() << "no yaml";
  if (!haveTool("sha256sum")) GTEST_SKIP() << "no sha256sum";
  HttpServer server;
  Outcome o = run({"1-", "--split", "--log", "--verify"},
                  ctdbEnv(server, CannedAnswer{200, ctdbAnswer(3, true), false, "text/xml"}));
  ASSERT_EQ(o.exitCode, 0) << o.out;
  std::string sums;
  for (const char* name : {"track00.wav", "track01.wav", "track02.wav", "track03.wav"}) {
    sums += runCommand("sha256sum " + q(name)).out.substr(0, 64) + " ";
  }
  const std::string script = R"(import sys, yaml, zlib
log = yaml.safe_load(open(sys.argv[1]))
image = open(sys.argv[2], 'rb').read()
def peak(b):
    return max(abs(int.from_bytes(b[i:i + 2], 'little', signed=True)) for i in range(0, len(b), 2))
print(' '.join(f['sha256'] for f in log['pelkor']['files']), end=' \n')
print([(f['name'], f['samples']) for f in log['pelkor']['files']])
d = log['drive']
print(d['kind'], d['read_offset']['samples'], d['read_offset']['chosen'])
spans = {0: (0, 50), 1: (50, 250), 2: (250, 400), 3: (400, 520)}
for n, (a, b) in spans.items():
    t = log['tracks'][n]
    audio = image[a * 2352:b * 2352]
    print(n, t['crc32'] == '%08X' % zlib.crc32(audio), t['peak'] == peak(audio),
          t['start_lba'], t['sectors'], t['samples'], t.get('pregap_sectors'),
          t.get('ctdb', {}).get('result'))
print(log['tracks'][2]['accuraterip']['v1']['local'] == log['tracks'][2]['accuraterip_v1'])
print(log['summary']['ctdb'], log['summary']['exit_code'], log['disc']['ctdb_toc'])
)";
  writeFile(at("check.py"), script);
  auto [status, out] =
      runCommand("/usr/bin/python3 " + q("check.py") + " " + q("track00.log") + " " +
                 shellQuoted((disc_->cue.parent_path() / "library.bin").string()));
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, sums + "\n" +
                     "[('track00.wav', 29400), ('track01.wav', 117600), ('track02.wav', 88200), "
                     "('track03.wav', 70560)]\n"
                     "image 0 none given\n"
                     "0 True True 0 50 29400 None None\n"
                     "1 True True 50 200 117600 50 accurate (confidence 3 of 5)\n"
                     "2 True True 250 150 88200 None accurate (confidence 3 of 5)\n"
                     "3 True True 400 120 70560 20 accurate (confidence 3 of 5)\n"
                     "True\n"
                     "CTDB: accurate (confidence 3 of 5) 0 50:250:400:-520:580\n");

  Outcome holds = run({"--check-log=track00.log"}, {});
  EXPECT_EQ(holds.exitCode, 0) << holds.out;
  EXPECT_EQ(holds.out, "track00.log: the log's seal holds.\r\n");
  std::string log = readFile(at("track00.log"));
  const std::size_t at = log.find("peak: ");
  ASSERT_NE(at, std::string::npos);
  log[at + 6] = log[at + 6] == '1' ? '2' : '1';
  writeFile(this->at("track00.log"), log);
  Outcome broken = run({"--check-log=track00.log"}, {});
  EXPECT_EQ(broken.exitCode, 1) << broken.out;
  EXPECT_EQ(broken.out, "track00.log: the log's seal does not hold.\r\n");
  EXPECT_EQ(run({"--check-log=nowhere.log"}, {}).exitCode, 1);
  // Larger than any log: said so, not taken for a broken seal.
  writeFile(this->at("huge.log"), std::string((16 << 20) + 1, '#'));
  Outcome huge = run({"--check-log=huge.log"}, {});
  EXPECT_EQ(huge.exitCode, 1) << huge.out;
  EXPECT_EQ(huge.out, "huge.log: too large for a log (more than 16777216 bytes).\r\n");
}

TEST_F(LibraryRips, TheLogTellsTheReadOffsetAndHowItWasChosen) {
  if (runCommand("/usr/bin/python3 -c 'import yaml'").exitCode != 0) GTEST_SKIP() << "no yaml";
  ASSERT_EQ(run({"2", "--log", "--offset=-30"}, env()).exitCode, 0);
  auto [status, out] = runCommand(
      "/usr/bin/python3 -c 'import sys, yaml; d = yaml.safe_load(open(sys.argv[1]))[\"drive\"]; "
      "print(d[\"read_offset\"], d[\"kind\"])' " +
      q("track02.log"));
  EXPECT_EQ(out, "{'samples': -30, 'chosen': '--offset'} image\n");
}

// ---- Test and copy --------------------------------------------------------

// An exact drive reads every track the same twice: each copy is confirmed,
// the hidden track's too, and the files are the image's bytes.
TEST_F(LibraryRips, TestAndCopyConfirmsEveryCopyOfAnExactDrive) {
  if (runCommand("/usr/bin/python3 -c 'import yaml'").exitCode != 0) GTEST_SKIP() << "no yaml";
  Outcome o = run({"1-", "--split", "--test", "--verify", "--log"}, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.out.find("\r\nTest read\r\nPosErr Errors       Bytes\r\n"), std::string::npos);
  EXPECT_EQ(o.out.find("again"), std::string::npos) << o.out;
  for (int t = 1; t <= 3; ++t) {
    std::smatch m;
    const std::regex line("Track 0" + std::to_string(t) +
                          "  Test CRC ([0-9A-F]{8})  Copy CRC ([0-9A-F]{8})  AccurateRip v1 ");
    ASSERT_TRUE(std::regex_search(o.out, m, line)) << o.out;
    EXPECT_EQ(m[1], m[2]);
  }
  auto [status, out] = runCommand(
      "/usr/bin/python3 -c 'import sys, yaml; t = yaml.safe_load(open(sys.argv[1]))[\"tracks\"]; "
      "print([(n, t[n][\"test_crc32\"] == t[n][\"copy_crc32\"] == t[n][\"crc32\"], "
      "len(t[n][\"test_reads\"])) for n in sorted(t)])' " +
      q("track00.log"));
  EXPECT_EQ(out, "[(0, True, 1), (1, True, 1), (2, True, 1), (3, True, 1)]\n");
  EXPECT_TRUE(
      readFile(at("track02.wav")).compare(kHeaderBytes, std::string::npos, sectors(250, 400)) == 0);
}

// A drive that lands off target and reads ahead into its cache need not read
// a track the same twice: the copy is then read again, at most five times,
// and a copy no other read agrees with is damage.
TEST_F(LibraryRips, ACopyNoOtherReadAgreesWithIsDamage) {
  if (runCommand("/usr/bin/python3 -c 'import yaml'").exitCode != 0) GTEST_SKIP() << "no yaml";
  for (const char* seed : {"1", "2", "3"}) {
    SCOPED_TRACE(seed);
    Outcome o = run({"2", "--test", "--log"}, env(std::string(",jitter=8,cache=27,seed=") + seed));
    auto [status, out] = runCommand(
        "/usr/bin/python3 -c 'import sys, yaml; t = "
        "yaml.safe_load(open(sys.argv[1]))[\"tracks\"][2]; "
        "r = t[\"test_reads\"]; print(len(r), t[\"copy_crc32\"] in r, "
        "t[\"test_crc32\"] == (t[\"copy_crc32\"] if t[\"copy_crc32\"] in r else r[0]))' " +
        q("track02.log"));
    ASSERT_EQ(status, 0) << out;
    const int reads = std::stoi(out);
    const bool confirmed = out.find(" True ") != std::string::npos;
    EXPECT_TRUE(out.ends_with(" True\n")) << out;
    EXPECT_GE(reads, 1);
    EXPECT_LE(reads, 6);  // the test read and five more
    std::size_t again = 0;
    for (std::size_t at = 0;
         (at = o.out.find("Reading track 02 again\r\n", at)) != std::string::npos; ++at) {
      ++again;
    }
    EXPECT_EQ(again, static_cast<std::size_t>(reads - 1)) << o.out;
    const bool warned =
        o.out.find(
            "Warning - 1 tracks were not confirmed: no other read agrees with the copy.\r\n") !=
        std::string::npos;
    EXPECT_EQ(warned, !confirmed) << o.out;
    // The drive lands off target: no read's start is proven, and a warning says so.
    const bool why = o.out.find(
                         "Warning - 1 tracks were not confirmed: no other read agrees with "
                         "the copy.\r\nWarning - the drive lands off target and the reads' "
                         "starts could not be proven: ") != std::string::npos;
    EXPECT_EQ(why, warned) << o.out;
    EXPECT_EQ(o.exitCode, confirmed ? 0 : 5) << o.out;
  }
}

// The demo's disc on a drive that lands off target: each pass anchors its
// own start, which copies cannot always prove, so a copy and a read may
// start a sample apart. A copy not confirmed then comes with the reason.
TEST_F(LibraryRips, ACopyNotConfirmedOnADriveThatLandsOffTargetSaysWhy) {
  const Image demo = makeImage(
      dir_ / "demo.cue", {{"music", 1500}, {"music", 2250}, {"music", 1125}, {"data", 300}}, 7);
  for (const char* seed : {"1", "6", "8"}) {
    SCOPED_TRACE(seed);
    const Outcome o =
        run({"0", "--test"},
            {{"PELKOR_DRIVES", drive(demo, ",jitter=8,cache=27,seed=" + std::string(seed))},
             {"PELKOR_ACCURATERIP_URL", ""},
             {"PELKOR_CTDB_URL", ""}});
    const std::size_t warned = o.out.find(
        " tracks were not confirmed: no other read agrees with "
        "the copy.\r\nWarning - the drive lands off target and "
        "the reads' starts could not be proven: ");
    const bool unconfirmed = o.out.find(" tracks were not confirmed") != std::string::npos;
    EXPECT_EQ(warned != std::string::npos, unconfirmed) << o.out;
    EXPECT_EQ(o.exitCode, unconfirmed ? 5 : 0) << o.out;
  }
}

TEST_F(LibraryRips, AKeyDuringTheTestReadEndsTheRunBeforeAnyFile) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals";
  pty.type("q");
  Outcome o = runPelkor(dir_, {"2", "--test"}, env(), "", nullptr, pty.asStandardInput());
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.out.find("Test read"), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(at("track02.wav")));
}

// A signal during the copy: the tracks both passes read whole are judged,
// and agree; the tracks the copy never finished are not named at all, on
// the console or in the log. The console holds a page (at most ~160
// progress lines, about 2600 sectors with a batch in hand), so once the
// copy's progress shows track 2 done the run stops inside track 3 wherever
// the machine's load puts it.
TEST_F(LibraryRips, AStoppedTestAndCopyJudgesOnlyTheTracksBothPassesReadWhole) {
  if (runCommand("/usr/bin/python3 -c 'import yaml'").exitCode != 0) GTEST_SKIP() << "no yaml";
  const Image four = makeImage(
      dir_ / "four.cue", {{"music", 300}, {"music", 300}, {"music", 5000}, {"music", 300}}, 9);
  const long total = static_cast<long>(four.bin.size());
  const long pastTrack2 = total - static_cast<long>(four.trackStart[2]);
  const std::string copyStarts = " done\r\n\r\nPosErr Errors       Bytes\r\n";
  BackgroundRun rip(
      dir_, {"0", "--test", "--log"},
      {{"PELKOR_DRIVES", drive(four)}, {"PELKOR_ACCURATERIP_URL", ""}, {"PELKOR_CTDB_URL", ""}},
      4096);
  // The bytes left, as the copy's last whole progress line says them.
  auto copyLeft = [&]() -> long {
    const std::string& out = rip.console();
    const std::size_t from = out.find(copyStarts);
    if (from == std::string::npos) return total;
    const std::size_t lines = (out.size() - from - copyStarts.size()) / 26;
    if (lines == 0) return total;
    return std::stol(out.substr(from + copyStarts.size() + lines * 26 - 11, 11));
  };
  ASSERT_TRUE(rip.waitUntil([&] { return copyLeft() <= pastTrack2; })) << rip.console();
  ASSERT_EQ(kill(rip.pid(), SIGTERM), 0);
  const Outcome o = rip.finish();
  EXPECT_EQ(o.exitCode, 128 + SIGTERM) << o.out;
  EXPECT_EQ(o.out.find("not confirmed"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("again"), std::string::npos) << o.out;
  const auto size = fs::file_size(at("track01.wav"));
  ASSERT_GT(size, kHeaderBytes + four.trackStart[2]);
  ASSERT_LT(size, kHeaderBytes + four.trackStart[3]) << "the signal came after track 3";
  auto [status, out] = runCommand(
      "/usr/bin/python3 -c 'import sys, yaml; d = yaml.safe_load(open(sys.argv[1])); "
      "t = d[\"tracks\"]; "
      "print([(n, t[n].get(\"test_crc32\") == t[n].get(\"copy_crc32\") == t[n][\"crc32\"], "
      "len(t[n].get(\"test_reads\", []))) for n in sorted(t)], "
      "d[\"summary\"].get(\"unconfirmed_tracks\", 0))' " +
      q("track01.log"));
  ASSERT_EQ(status, 0) << out;
  // Track 3 has no test CRC (None == None != the copy's CRC); the log has no track 4.
  EXPECT_EQ(out, "[(1, True, 1), (2, True, 1), (3, False, 0)] 0\n");
}

// A signal during the reads that try to confirm a copy ends them there, and
// the run with 128 + N. Sectors that fail most reads make the passes differ
// on a drive that lands on target: track 1 is read again once, track 2 five
// times, track 3 twice; the console holds a page, so the signal sent once
// track 1's read has started lands in track 1's or track 2's first.
TEST_F(LibraryRips, AStopSignalDuringTheReadsAgainEndsThemAndTheRun) {
  const Image demo = makeImage(
      dir_ / "demo.cue", {{"music", 1500}, {"music", 2250}, {"music", 1125}, {"data", 300}}, 7);
  BackgroundRun rip(dir_, {"0", "--test"},
                    {{"PELKOR_DRIVES", drive(demo,
                                             ",flaky=300+900+1200+1600+2000+2600+3000+3400+4000,"
                                             "flakyrate=70")},
                     {"PELKOR_ACCURATERIP_URL", ""},
                     {"PELKOR_CTDB_URL", ""}},
                    4096);
  ASSERT_TRUE(rip.waitForConsole("Reading track 01 again\r\nPosErr Errors       Bytes\r\n"))
      << rip.console();
  ASSERT_EQ(kill(rip.pid(), SIGTERM), 0);
  const Outcome o = rip.finish();
  EXPECT_EQ(o.exitCode, 128 + SIGTERM) << o.out;
  EXPECT_EQ(o.out.find("Reading track 03 again"), std::string::npos) << o.out;
  // The stopped read's progress line ends before the warnings.
  EXPECT_FALSE(std::regex_search(o.out, std::regex("[0-9]Warning"))) << o.out;
  EXPECT_NE(o.out.find("\r\nWarning - "), std::string::npos) << o.out;
}

TEST_F(LibraryRips, InfoListsTheDiscAndItsIdentities) {
  Outcome o = run({"--info"}, env());
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.out.find("    1  audio        50      200  00:02.50      50  XXPKR2600001\r\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("    4  data        520       60"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Media catalogue number: 0012345678905\r\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      o.out, std::regex("\r\nAccurateRip disc ID: 003-[0-9a-f]{8}-[0-9a-f]{8}-[0-9a-f]{8}\r\n"
                        "FreeDB disc ID: [0-9a-f]{8}\r\n"
                        "MusicBrainz disc ID: [0-9A-Za-z._-]{27}-\r\n"
                        "https?://[^\r]+\r\n$")))
      << o.out;
  EXPECT_EQ(fs::directory_iterator(dir_) == fs::directory_iterator(), false);
  EXPECT_FALSE(fs::exists(at("track01.wav")));
}

// CD-Text holding terminal commands (a window title, a screen clear, an
// 8-bit CSI) and an ISRC that is none: the terminal, the tags, the sheet and
// the log get the text with its control characters as spaces, and no ISRC.
TEST_F(LibraryRips, TextFromTheDiscIsShownAsText) {
  const std::string sheet =
      "PERFORMER \"The \x1b]0;owned\x07Testers\"\nTITLE \"Album\x1b[2J\"\n"
      "FILE \"" +
      (root_->string() + "/images/library.bin") +
      "\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"Open\x9b"
      "31ming\"\n"
      "    ISRC XXPKR26\x1b"
      "0001\n    INDEX 01 00:00:00\n"
      "  TRACK 02 MODE1/2352\n    INDEX 01 00:06:70\n";
  writeFile(at("hostile.cue"), sheet);
  const std::map<std::string, std::string> e = {{"PELKOR_DRIVES", at("hostile.cue").string()},
                                                {"PELKOR_ACCURATERIP_URL", ""}};
  auto controls = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && c != '\r' && c != '\n') || (u >= 0x7f && u < 0xa0);
    });
  };
  Outcome info = run({"--info"}, e);
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_EQ(controls(info.out), 0) << info.out;
  EXPECT_NE(info.out.find("Performer: The  ]0;owned Testers\r\nTitle: Album [2J\r\n"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("    1  audio         0      520  00:06.70       -\r\n"),
            std::string::npos)
      << info.out;

  const bool flac = haveTool("flac") && haveTool("metaflac");
  Outcome rip = run({"1", "--cue", "--log", flac ? "--flac" : "--split"}, e);
  EXPECT_EQ(rip.exitCode, 0) << rip.out;
  EXPECT_EQ(controls(rip.out), 0) << rip.out;
  const std::string cue = readFile(at("track01.cue")), log = readFile(at("track01.log"));
  EXPECT_EQ(controls(cue), 0) << cue;
  EXPECT_NE(cue.find("TITLE \"Open 31ming\""), std::string::npos) << cue;
  EXPECT_EQ(cue.find("ISRC"), std::string::npos) << cue;
  EXPECT_EQ(controls(log), 0) << log;
  EXPECT_EQ(log.find("isrc"), std::string::npos) << log;
  if (!flac) return;
  auto [status, tags] = runCommand("metaflac --export-tags-to=- " + q("track01.flac"));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(controls(tags), 0) << tags;
  for (const char* tag :
       {"TITLE=Open 31ming\n", "ARTIST=The  ]0;owned Testers\n", "ALBUM=Album [2J\n"}) {
    EXPECT_NE(tags.find(tag), std::string::npos) << tag << " in\n" << tags;
  }
  EXPECT_EQ(tags.find("ISRC="), std::string::npos) << tags;
}

TEST_F(LibraryRips, AnUnknownOptionIsAUsageErrorBeforeAnyDriveIsTouched) {
  Outcome o = run({"2", "--frobnicate"}, {{"PELKOR_DRIVES", "/nonexistent.cue"}});
  EXPECT_EQ(o.exitCode, 64);
  EXPECT_EQ(o.out, "Error - unknown option --frobnicate.\r\n");
  EXPECT_EQ(o.err, "");  // the drive list was never read
}

}  // namespace
}  // namespace pelkor_e2e
