// FLAC encoded on every processor: the files, the log (but for its date and
// seal), the CUE sheet, the console and the exit code are those of a rip with
// one encoder (PELKOR_ENCODERS=1), byte for byte, for split and one-file
// rips, whole or cut short by a size limit (where a one-file rip's encoder
// fails a queue behind the stream); a stop signal leaves whole files; no
// scratch file stays behind.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <set>

#include "e2e_fixture.h"
#include "support/run_command.h"

namespace pelkor_e2e {
namespace {

using pelkor::testing::haveTool;
using pelkor::testing::runCommand;

// Every file in `dir` (hidden ones too) with its bytes; the run's own
// standard streams left out.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == ".stdin" || name == ".stdout" || name == ".stderr") continue;
    files[name] = readFile(entry.path());
  }
  return files;
}

// A log without what differs from run to run: its date, and the seal over
// the text (the last sha256 line).
std::string comparableLog(const std::string& log) {
  std::string kept;
  std::string seal;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end + 1 - at);
    at = end + 1;
    const std::size_t text = line.find_first_not_of(' ');
    if (text != std::string::npos && line.compare(text, 5, "date:") == 0) continue;
    if (line.starts_with("sha256:")) {
      kept += seal;
      seal = line;
      continue;
    }
    kept += seal + line;
    seal.clear();
  }
  return kept;
}

std::set<std::string> namesOf(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

struct EncodersCase {
  std::vector<std::string> args;
  rlim_t sizeLimit;  // 0: none
  const char* failure;
};

class FlacEncoders : public EndToEnd {
 protected:
  std::map<std::string, std::string> env(const std::string& encoders) const {
    std::map<std::string, std::string> e = {
        {"PELKOR_DRIVES", drive(*audio_)}, {"PELKOR_ACCURATERIP_URL", ""}, {"PELKOR_CTDB_URL", ""}};
    if (!encoders.empty()) e["PELKOR_ENCODERS"] = encoders;
    return e;
  }

  // Runs each case with one encoder, one a processor and three; all three
  // leave the same files, exit code and console.
  void expectTheFilesOfOneEncoder(const std::vector<EncodersCase>& cases) {
    for (const auto& c : cases) {
      std::string label;
      for (const std::string& a : c.args) label += a + " ";
      SCOPED_TRACE(label + (c.sizeLimit ? "with a size limit" : ""));
      std::map<std::string, std::string> alone;
      Outcome one;
      for (const char* encoders : {"1", "", "3"}) {
        SCOPED_TRACE(std::string("PELKOR_ENCODERS=") + encoders);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const rlim_t limit = c.sizeLimit;
        Outcome o = runPelkor(dir_, c.args, env(encoders), "", nullptr, [limit] {
          if (limit == 0) return;
          signal(SIGXFSZ, SIG_IGN);
          rlimit size{limit, limit};
          setrlimit(RLIMIT_FSIZE, &size);
        });
        if (c.failure != nullptr) {
          EXPECT_EQ(o.exitCode, 2);
          EXPECT_NE(o.out.find(std::string(c.failure) + "\r\n"), std::string::npos) << o.out;
        } else {
          EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
        }
        const std::map<std::string, std::string> files = filesIn(dir_);
        for (const std::string& name : namesOf(files)) {
          EXPECT_FALSE(name.starts_with(".")) << name << " stays behind";
        }
        // The log and the sheet asked for are there to compare, failed rip or not.
        for (const std::string& a : c.args) {
          if (a != "--log" && a != "--cue") continue;
          std::string extension = a.substr(1);  // "--log": ".log"
          extension[0] = '.';
          EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                                  [&](const auto& f) { return f.first.ends_with(extension); }))
              << "no " << extension << " file";
        }
        if (std::string(encoders) == "1") {
          alone = files;
          one = o;
          ASSERT_FALSE(alone.empty());
          continue;
        }
        EXPECT_EQ(o.exitCode, one.exitCode);
        EXPECT_EQ(o.out, one.out);
        EXPECT_EQ(namesOf(files), namesOf(alone));
        for (const auto& [name, bytes] : files) {
          if (alone.count(name) == 0) continue;
          if (name.ends_with(".log")) {
            EXPECT_EQ(comparableLog(bytes), comparableLog(alone.at(name))) << name << " differs";
          } else {
            EXPECT_TRUE(alone.at(name) == bytes) << name << " differs";
          }
        }
      }
    }
  }
};

TEST_F(FlacEncoders, EveryNumberOfEncodersWritesTheFilesOfOne) {
  expectTheFilesOfOneEncoder({
      {{"0", "--split", "--flac", "--cue"}, 0, nullptr},
      {{"1-", "--split", "--flac=8", "--verify"}, 0, nullptr},
      {{"1-", "--flac", "--cue"}, 0, nullptr},
      {{"1-", "--split", "--flac", "--cue", "--log"}, 0, nullptr},
      {{"1-", "--flac", "--cue", "--log"}, 0, nullptr},
  });
}

// A size limit inside track 2's file: the scratch files, larger, meet it
// first, and the file is encoded as its audio comes, to the same failure.
// A one-file rip's encoder, a queue behind the stream, fails after the stream
// went on: the console, the log and the sheet still end where the file does.
TEST_F(FlacEncoders, EveryNumberOfEncodersFailsAsOneUnderASizeLimit) {
  const char* track1 = "Error - writing track01.flac failed: File too large.";
  const char* track2 = "Error - writing track02.flac failed: File too large.";
  expectTheFilesOfOneEncoder({
      {{"2-", "--split", "--flac"}, 60000, track2},
      {{"1-", "--flac"}, 60000, track1},
      {{"2-", "--split", "--flac", "--log", "--cue"}, 60000, track2},
      {{"1-", "--split", "--flac", "--log", "--cue"}, 150000, track1},
      {{"1-", "--flac", "--log", "--cue"}, 60000, track1},
      {{"1-", "--flac", "--log", "--cue"}, 150000, track1},
  });
}

// A stop signal while the encoders are busy: the run ends with 128 + the
// signal once every file begun is finished, each a whole FLAC file.
TEST_F(FlacEncoders, AStopSignalLeavesWholeFiles) {
  const Image big = makeImage(
      dir_ / "big.cue", {{"music", 1500}, {"noise", 1500}, {"music", 1500}, {"music", 1500}}, 17);
  fs::path work = dir_ / "rip";
  fs::create_directories(work);
  // The console holds a page, so the run is still recording when the signal comes.
  BackgroundRun rip(work, {"1-", "--split", "--flac"},
                    {{"PELKOR_DRIVES", drive(big)}, {"PELKOR_ACCURATERIP_URL", ""}}, 4096);
  ASSERT_TRUE(rip.waitForConsole("CD stream initialized.")) << rip.console();
  ASSERT_EQ(kill(rip.pid(), SIGTERM), 0);
  const Outcome o = rip.finish();
  EXPECT_EQ(o.exitCode, 128 + SIGTERM) << o.out;
  const std::map<std::string, std::string> files = filesIn(work);
  ASSERT_FALSE(files.empty());
  EXPECT_LT(files.size(), 4u) << "the rip was not stopped";
  for (const auto& [name, bytes] : files) {
    EXPECT_FALSE(name.starts_with(".")) << name << " stays behind";
    EXPECT_EQ(bytes.substr(0, 4), "fLaC") << name;
    if (haveTool("flac")) {
      EXPECT_EQ(runCommand("flac -s -t " + shellQuoted((work / name).string())).exitCode, 0)
          << name;
    }
  }
}

}  // namespace
}  // namespace pelkor_e2e
