// A rip picked up where an earlier one of the same disc left it (--resume),
// and a tree that symbolic links cannot lead out of, run end to end on the
// five audio tracks of the suite's disc.

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include "e2e_fixture.h"
#include "support/run_command.h"

namespace pelkor_e2e {
namespace {

using pelkor::testing::haveTool;
using pelkor::testing::runCommand;

class ResumedRips : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    // 50 sectors of audio before track 1's INDEX 01, then tracks of 200 and 150.
    hidden_ = new Image(makeImage(*root_ / "images/hidden.cue",
                                  {{"music", 50}, {"music", 200}, {"noise", 150}}, 21));
    writeFile(hidden_->cue, R"(FILE "hidden.bin" BINARY
  TRACK 01 AUDIO
    INDEX 00 00:00:00
    INDEX 01 00:00:50
  TRACK 02 AUDIO
    INDEX 01 00:03:25
)");
  }
  static void TearDownTestSuite() {
    delete hidden_;
    hidden_ = nullptr;
    EndToEnd::TearDownTestSuite();
  }

  std::map<std::string, std::string> env(const Image* image = nullptr) const {
    return {{"PELKOR_DRIVES", drive(image != nullptr ? *image : *audio_)},
            {"PELKOR_ACCURATERIP_URL", ""},
            {"PELKOR_CTDB_URL", ""},
            {"PELKOR_MUSICBRAINZ_URL", ""}};
  }

  fs::path at(const std::string& name) const { return dir_ / name; }

  ino_t inodeOf(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::lstat(at(name).c_str(), &info), 0) << name;
    return info.st_ino;
  }

  // Track number -> "CRC32 v1 v2" from the verify lines (the copy's CRC with --test).
  static std::map<int, std::string> sumsOf(const std::string& out) {
    static const std::regex line(
        "Track (\\d\\d)  (?:CRC32|Test CRC \\w{8}  Copy CRC) (\\w{8})  AccurateRip v1 (\\w{8}) "
        "v2 (\\w{8})");
    std::map<int, std::string> sums;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
      sums[std::stoi((*it)[1])] = (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str();
    }
    return sums;
  }

  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  }

  void expectTrackFile(const std::string& name, int track) const {
    const std::string wav = readFile(at(name));
    EXPECT_TRUE(wav.size() > kHeaderBytes &&
                wav.compare(kHeaderBytes, std::string::npos, audio_->tracks(track, track)) == 0)
        << name;
  }

  inline static Image* hidden_ = nullptr;
  const std::vector<std::string> rip_ = {"1-",    "--split",   "--test",
                                         "--log", "--dir=lib", "--verify"};
};

// Tracks 1-3 verified by test and copy stay as they are; a missing file and
// one changed since are recorded again; the new log covers all five and its
// seal holds; --verify judges the kept files by their own bytes.
TEST_F(ResumedRips, VerifiedTracksAreKeptAndTheRestRecorded) {
  Outcome first = run(rip_, env());
  ASSERT_EQ(first.exitCode, 0) << first.out;
  const std::string firstLog = readFile(at("lib/track01.log"));
  const std::smatch date = [&] {
    std::smatch m;
    std::regex_search(firstLog, m, std::regex("date: \"([^\"]+)\""));
    return m;
  }();
  ASSERT_FALSE(date.empty());
  const ino_t kept = inodeOf("lib/track02.wav");
  fs::remove(at("lib/track04.wav"));
  std::string changed = readFile(at("lib/track05.wav"));
  changed[kHeaderBytes + 10] ^= 1;
  writeFile(at("lib/track05.wav"), changed);

  std::vector<std::string> again = rip_;
  again.push_back("--resume");
  Outcome o = run(again, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  for (const std::string& line :
       {std::string("Resume: lib/track04.wav is missing; it is recorded again.\r\n"),
        std::string("Resume: lib/track05.wav does not hold what the log says; it is recorded "
                    "again.\r\n"),
        "Resume: 3 tracks kept from the run of " + date[1].str() +
            " (lib/track01.log); recording tracks 04-05.\r\n"}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << " in\n" << o.out;
  }
  EXPECT_EQ(inodeOf("lib/track02.wav"), kept);
  for (int track = 1; track <= 5; ++track) {
    expectTrackFile("lib/track0" + std::to_string(track) + ".wav", track);
  }
  // The same sums as the first run found, the kept ones read back from their files.
  EXPECT_EQ(sumsOf(o.out), sumsOf(first.out));
  EXPECT_EQ(sumsOf(o.out).size(), 5u);

  const std::string log = readFile(at("lib/track01.log"));
  EXPECT_EQ(count(log, "kept_from_run: \"" + date[1].str() + "\""), 3u) << log;
  EXPECT_EQ(count(log, "    - name: \"lib/track0"), 5u) << log;
  EXPECT_NE(log.find("first_track: 1\n    last_track: 5"), std::string::npos) << log;
  Outcome check = run({"--check-log=lib/track01.log"}, env());
  EXPECT_EQ(check.exitCode, 0) << check.out;

  // Everything is kept now: nothing is read, and the log stays as it is.
  Outcome none = run(again, env());
  EXPECT_EQ(none.exitCode, 0) << none.out;
  EXPECT_NE(none.out.find("Resume: every track is kept from the run of "), std::string::npos)
      << none.out;
  EXPECT_EQ(none.out.find("PosErr"), std::string::npos);
  EXPECT_EQ(readFile(at("lib/track01.log")), log);
}

// A kept track's damage counts are its earlier run's: the first run read
// track 2 on a drive with a flaky sector, the resumed one reads only track
// 4, on a drive without faults.
TEST_F(ResumedRips, AKeptTrackKeepsItsDamageCounts) {
  std::map<std::string, std::string> flaky = env();
  flaky["PELKOR_DRIVES"] = drive(*audio_, ",flaky=150,seed=2");
  Outcome first = run(rip_, flaky);
  ASSERT_EQ(first.exitCode, 0) << first.out;
  const YAML::Node before = YAML::Load(readFile(at("lib/track01.log")));
  ASSERT_GT(before["tracks"][2]["reads_rescued_by_retries"].as<int>(), 0);
  fs::remove(at("lib/track04.wav"));

  std::vector<std::string> again = rip_;
  again.push_back("--resume");
  Outcome o = run(again, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  const YAML::Node after = YAML::Load(readFile(at("lib/track01.log")));
  EXPECT_EQ(after["summary"]["reads_rescued_by_retries"].as<int>(), 0);
  for (int track : {1, 2, 3, 5}) {
    SCOPED_TRACE(track);
    YAML::Node kept = YAML::Clone(after["tracks"][track]);
    EXPECT_TRUE(kept.remove("kept_from_run"));
    EXPECT_EQ(YAML::Dump(kept), YAML::Dump(before["tracks"][track]));
  }
  EXPECT_FALSE(after["tracks"][4]["kept_from_run"]);
  EXPECT_EQ(after["tracks"][4]["reads_rescued_by_retries"].as<int>(), 0);
}

// Kept FLAC files are decoded for the checks of the whole disc.
TEST_F(ResumedRips, KeptFlacFilesAreDecodedForTheChecks) {
  std::vector<std::string> flac = rip_;
  flac.push_back("--flac");
  Outcome first = run(flac, env());
  ASSERT_EQ(first.exitCode, 0) << first.out;
  const ino_t kept = inodeOf("lib/track04.flac");
  fs::remove(at("lib/track05.flac"));
  flac.push_back("--resume");
  Outcome o = run(flac, env());
  ASSERT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.out.find("; recording track 05.\r\n"), std::string::npos) << o.out;
  EXPECT_EQ(inodeOf("lib/track04.flac"), kept);
  EXPECT_EQ(sumsOf(o.out), sumsOf(first.out));
  EXPECT_EQ(sumsOf(o.out).size(), 5u);
}

// The seal is a plain SHA-256 that anyone can compute again: a log whose
// entry for a file cut short was rewritten to that file's SHA-256 and sealed
// again still keeps nothing that does not decode whole to its logged length
// (a FLAC file to the end of its frames and its MD5 sum, a WAV file's header
// and size); the file is recorded again.
TEST_F(ResumedRips, AFileCutShortIsRecordedAgainThoughItsLogWasSealedAgain) {
  if (!haveTool("sha256sum")) GTEST_SKIP() << "no sha256sum";
  for (const bool flac : {true, false}) {
    SCOPED_TRACE(flac ? "FLAC" : "WAV");
    const std::string name = std::string("lib/track02.") + (flac ? "flac" : "wav");
    fs::remove_all(at("lib"));
    std::vector<std::string> args = rip_;
    if (flac) args.push_back("--flac");
    ASSERT_EQ(run(args, env()).exitCode, 0);
    const std::string whole = readFile(at(name));
    writeFile(at(name), whole.substr(0, whole.size() / 2));
    auto sha256Of = [&](const std::string& file) {
      return runCommand("sha256sum " + shellQuoted(at(file).string())).out.substr(0, 64);
    };
    std::string log = readFile(at("lib/track01.log"));
    const std::size_t entry = log.find("name: \"" + name + "\"");
    ASSERT_NE(entry, std::string::npos) << log;
    const std::size_t digest = log.find("sha256: \"", entry) + 9;
    log.replace(digest, 64, sha256Of(name));
    const std::string body = log.substr(0, log.rfind("sha256: "));
    writeFile(at("lib/body"), body);
    writeFile(at("lib/track01.log"), body + "sha256: " + sha256Of("lib/body") + "\n");
    fs::remove(at("lib/body"));
    ASSERT_EQ(run({"--check-log=lib/track01.log"}, env()).exitCode, 0);

    args.push_back("--resume");
    Outcome o = run(args, env());
    EXPECT_EQ(o.exitCode, 0) << o.out;
    EXPECT_NE(o.out.find("Resume: " + name +
                         " does not hold what the log says; it is recorded again.\r\n"),
              std::string::npos)
        << o.out;
    EXPECT_TRUE(readFile(at(name)) == whole || flac);
    if (flac && haveTool("flac")) {
      EXPECT_EQ(runCommand("flac -s -t " + shellQuoted(at(name).string())).exitCode, 0);
    }
  }
}

// The audio before track 1 has no check of its own: it is kept with track
// 1, and recorded again with it. The CUE sheet names every file, kept or
// not; a track kept twice keeps the date of the run that recorded it.
TEST_F(ResumedRips, HiddenAudioIsKeptAndRecordedWithTrackOne) {
  const std::vector<std::string> rip = {"1-", "--split", "--test", "--log", "--cue", "--dir=lib"};
  ASSERT_EQ(run(rip, env(hidden_)).exitCode, 0);
  const std::string sheet = readFile(at("lib/track00.cue"));
  std::string secondDate;
  std::vector<std::string> again = rip;
  again.push_back("--resume");
  const std::pair<const char*, const char*> cases[] = {
      {"track02.wav", "; recording track 02.\r\n"},
      {"track00.wav", "; recording tracks 00-01.\r\n"},
      {"track01.wav", "; recording tracks 00-01.\r\n"},
  };
  for (const auto& [removed, line] : cases) {
    SCOPED_TRACE(removed);
    fs::remove(at(std::string("lib/") + removed));
    Outcome o = run(again, env(hidden_));
    ASSERT_EQ(o.exitCode, 0) << o.out;
    EXPECT_NE(o.out.find(line), std::string::npos) << o.out;
    EXPECT_EQ(readFile(at("lib/track00.cue")), sheet);  // every file, kept or recorded
    if (secondDate.empty()) {
      std::smatch m;
      const std::string log = readFile(at("lib/track00.log"));
      ASSERT_TRUE(std::regex_search(log, m, std::regex("date: \"([^\"]+)\"")));
      secondDate = m[1];
    }
    const std::pair<const char*, std::string> files[] = {
        {"lib/track00.wav", hidden_->bin.substr(0, 50 * kSectorBytes)},
        {"lib/track01.wav", hidden_->bin.substr(50 * kSectorBytes, 200 * kSectorBytes)},
        {"lib/track02.wav", hidden_->bin.substr(250 * kSectorBytes)},
    };
    for (const auto& [name, bytes] : files) {
      const std::string wav = readFile(at(name));
      EXPECT_TRUE(wav.size() > kHeaderBytes &&
                  wav.compare(kHeaderBytes, std::string::npos, bytes) == 0)
          << name;
    }
  }
  // Track 2 was recorded by the second run and kept by the third and fourth.
  const std::regex keptDate("  2:\n(?:    .*\n)*?    kept_from_run: \"([^\"]+)\"");
  std::smatch kept;
  const std::string log = readFile(at("lib/track00.log"));
  ASSERT_TRUE(std::regex_search(log, kept, keptDate)) << log;
  EXPECT_EQ(kept[1].str(), secondDate);
  EXPECT_EQ(run({"--check-log=lib/track00.log"}, env(hidden_)).exitCode, 0);
}

// Without a log to trust, nothing is kept: the run says why and goes on as
// without the option, and another disc's files stay where they are.
TEST_F(ResumedRips, AnEarlierLogThatCannotBeTrustedKeepsNothing) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::string> extra;
    std::string line;
  };
  const Case cases[] = {
      {"no log",
       [](const fs::path& lib) { fs::remove(lib / "track01.log"); },
       {},
       "Resume: no log of an earlier run in lib/track01.log; every track is recorded.\r\n"},
      {"tampered",
       [](const fs::path& lib) {
         std::string log = readFile(lib / "track01.log");
         log.replace(log.find("\"recorded\""), 10, "\"accurate\"");
         writeFile(lib / "track01.log", log);
       },
       {},
       "Resume: the seal of lib/track01.log does not hold; every track is recorded.\r\n"},
      {"too large",
       [](const fs::path& lib) {
         std::ofstream(lib / "track01.log", std::ios::app) << std::string(16 << 20, '#');
       },
       {},
       "Resume: lib/track01.log is too large for a log (more than 16777216 bytes); every track "
       "is recorded.\r\n"},
      {"another offset",
       [](const fs::path&) {},
       {"--offset=6"},
       "Resume: lib/track01.log was read with an offset of 0 samples; every track is "
       "recorded.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("lib"));
    const std::vector<std::string> flac = {"1-",     "--split", "--flac",
                                           "--test", "--log",   "--dir=lib"};
    ASSERT_EQ(run(flac, env()).exitCode, 0);
    const ino_t before = inodeOf("lib/track02.flac");
    c.spoil(at("lib"));
    std::vector<std::string> again = flac;
    again.push_back("--resume");
    again.insert(again.end(), c.extra.begin(), c.extra.end());
    Outcome o = run(again, env());
    EXPECT_EQ(o.exitCode, 0) << o.out;
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    EXPECT_NE(inodeOf("lib/track02.flac"), before);  // recorded again
  }

  // Another disc's rip in the folder: its log is not this disc's, its files no one's to replace.
  fs::remove_all(at("lib"));
  ASSERT_EQ(run({"1-", "--split", "--flac", "--log", "--dir=lib"}, env(second_)).exitCode, 0);
  const std::string theirs = readFile(at("lib/track01.flac"));
  Outcome o = run({"1-", "--split", "--flac", "--log", "--dir=lib", "--resume"}, env());
  EXPECT_EQ(o.exitCode, 2) << o.out;
  EXPECT_NE(o.out.find("Resume: lib/track01.log is another disc's; every track is recorded.\r\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Error - lib/track01.flac belongs to another rip; --force replaces it.\r\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(readFile(at("lib/track01.flac")), theirs);
}

// A WAV file carries no tags: the earlier log of this disc is what makes a
// file left by an interrupted run this rip's own.
TEST_F(ResumedRips, AFileTheLogNamesIsThisRipsOwn) {
  ASSERT_EQ(run({"1-", "--split", "--log", "--dir=lib"}, env()).exitCode, 0);
  Outcome plain = run({"1-", "--split", "--log", "--dir=lib"}, env());
  EXPECT_EQ(plain.exitCode, 2) << plain.out;
  Outcome o = run({"1-", "--split", "--log", "--dir=lib", "--resume"}, env());
  EXPECT_EQ(o.exitCode, 0) << o.out;
  // Nothing was checked the first time: every track is recorded again.
  EXPECT_NE(o.out.find("Resume: no track is kept from the run of "), std::string::npos) << o.out;
  expectTrackFile("lib/track03.wav", 3);
}

TEST_F(ResumedRips, ResumeNeedsOneFileATrackInANamedFolder) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"1-", "--split", "--resume"}, "Error - --resume needs --name or --dir.\r\n"},
      {{"1-", "--dir=lib", "--resume"}, "Error - --resume needs --split.\r\n"},
  };
  for (const auto& [args, line] : cases) {
    Outcome o = run(args, env());
    EXPECT_EQ(o.exitCode, 64);
    EXPECT_EQ(o.out, line);
    EXPECT_FALSE(fs::exists(at("lib")));
  }
}

// A link planted inside the tree, where a folder or a file of the rip would
// go, never leads the rip out of it: the run refuses before recording.
TEST_F(ResumedRips, ASymbolicLinkInTheTreeEndsTheRunBeforeRecording) {
  struct Case {
    std::string link;  // planted, pointing into outside/
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {"lib/track01.wav",
       {"1", "--dir=lib"},
       "Error - lib/track01.wav is a symbolic link; nothing is written through a link inside "
       "lib.\r\n"},
      {"lib/sub",
       {"1-", "--split", "--name=sub/%n", "--dir=lib"},
       "Error - lib/sub is a symbolic link; nothing is written through a link inside lib.\r\n"},
      {"sub",
       {"1-", "--split", "--name=sub/%n"},
       "Error - sub is a symbolic link; nothing is written through a link below the current "
       "folder.\r\n"},
      {"lib/track01.log",
       {"1", "--log", "--dir=lib"},
       "Error - lib/track01.log is a symbolic link; nothing is written through a link inside "
       "lib.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(at("lib"));
    fs::remove_all(at("outside"));
    fs::remove(at("sub"));
    fs::create_directories(at("lib"));
    fs::create_directories(at("outside"));
    const bool folder = c.link.find('.') == std::string::npos;
    fs::create_symlink(folder ? at("outside") : at("outside/planted"), at(c.link));
    Outcome o = run(c.args, env());
    EXPECT_EQ(o.exitCode, 2) << o.out;
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("PosErr"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(at("outside")));
    EXPECT_TRUE(fs::is_symlink(at(c.link)));
  }
  // The folder given may itself be a link: the user chose it.
  fs::create_directories(at("real"));
  fs::create_symlink(at("real"), at("chosen"));
  Outcome o = run({"1-", "--split", "--name=%n", "--dir=chosen"}, env());
  EXPECT_EQ(o.exitCode, 0) << o.out;
  expectTrackFile("real/02.wav", 2);
}

}  // namespace
}  // namespace pelkor_e2e
