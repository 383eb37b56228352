// Reading again, as a user sees it: a failed read is tried again before the
// read-error policy applies, a block without an exact match is read again,
// the last block is read again until it does not end early at the lead-out,
// and the warnings say what the retries rescued and what they did not.

#include <yaml-cpp/yaml.h>

#include "e2e_fixture.h"

namespace pelkor_e2e {
namespace {

class Retries : public EndToEnd {};

// Sector 150 lies in track 2 (sectors 120 to 219); a flaky one fails a read
// now and then, a bad one always.
TEST_F(Retries, AFailedReadIsTriedAgainBeforeThePolicy) {
  struct Row {
    const char* drive;
    std::vector<std::string> args;
    int exitCode;
    std::string line;
    bool exact;  // the file holds the track's bytes
  };
  const std::string silence = " unreadable sectors were recorded as silence";
  const std::string note =
      "with /ACTONCDREADERROR=1 only the unreadable sectors would have been lost";
  // Without the policy, a failed request is silence as a whole: the new
  // sectors of a block.
  const Row rows[] = {
      {",flaky=150,seed=2", {"2"}, 0, "Retries rescued 1 failed reads.", true},
      {",flaky=150,seed=2",
       {"2", "--retries=0"},
       5,
       "Warning - 25" + silence + " (" + note + ").",
       false},
      {",bad=150",
       {"2"},
       5,
       "Warning - 25" + silence + " (retries rescued 0 of 1 failed reads; " + note + ").",
       false},
      {",bad=150",
       {"2", "/ACTONCDREADERROR=1"},
       5,
       "Warning - 1" + silence + " (retries rescued 0 of 1 failed reads).",
       false},
      {",bad=150",
       {"2", "/ACTONCDREADERROR=1", "--retries=0"},
       5,
       "Warning - 1" + silence + ".",
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.drive << " " << testing::PrintToString(r.args));
    Outcome o = run(r.args, {{"PELKOR_DRIVES", drive(*audio_, r.drive)}});
    EXPECT_EQ(o.exitCode, r.exitCode) << o.out;
    EXPECT_NE(o.out.find(" done\r\n" + r.line + "\r\n"), std::string::npos) << o.out;
    const std::string wav = readFile(dir_ / "track02.wav");
    ASSERT_GT(wav.size(), kHeaderBytes);
    EXPECT_EQ(wav.substr(kHeaderBytes) == audio_->tracks(2, 2), r.exact);
  }
}

// Reads that land up to 1000 frames off target, without the cache counter
// measures: many blocks lie beyond the overlap search, and a re-read lands
// them within it.
TEST_F(Retries, ABlockWithoutAnExactMatchIsReadAgain) {
  const std::string env = drive(*audio_, ",jitter=1000,seed=1");
  Outcome retried = run({"1-4", "/CCM=0"}, {{"PELKOR_DRIVES", env}});
  // Every block matched; read in order, the start is where the first read
  // landed, and the run says that proves nothing.
  EXPECT_EQ(retried.exitCode, 5) << retried.out;
  EXPECT_EQ(retried.out.find("blocks had no exact match"), std::string::npos) << retried.out;
  EXPECT_NE(retried.out.find("Warning - the recording starts where the drive's first read"),
            std::string::npos)
      << retried.out;
  EXPECT_TRUE(std::regex_search(retried.out,
                                std::regex("\r\nRe-reads rescued [1-9][0-9]* blocks without an "
                                           "exact match\\.\r\n")))
      << retried.out;
  Outcome once = run({"1-4", "/CCM=0", "--retries=0"}, {{"PELKOR_DRIVES", env}});
  EXPECT_EQ(once.exitCode, 5) << once.out;
  EXPECT_TRUE(std::regex_search(
      once.out, std::regex("\r\nWarning - [1-9][0-9]* blocks had no exact match: the recording "
                           "may repeat or drop audio there\\.\r\n")))
      << once.out;
}

// A rip that ends at the lead-out: a last read that lands early leaves the
// disc's last bytes out, silence in their place. Read again, the block lands
// on or after its target; without retries the rip says so.
TEST_F(Retries, TheLastBlockIsReadAgainUntilItReachesTheLeadOut) {
  const Image image = makeImage(dir_ / "short.cue", {{"music", 100}, {"music", 60}}, 6);
  const std::regex early(
      "\r\nWarning - the last [0-9]+ bytes before the lead-out were recorded as silence: the "
      "drive's last read landed early at every try\\.\r\n");
  int reported = 0;
  for (int seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::map<std::string, std::string> env = {
        {"PELKOR_DRIVES", drive(image, ",jitter=8,cache=27,seed=" + std::to_string(seed))}};
    Outcome retried = run({"2"}, env);
    EXPECT_EQ(retried.exitCode, 0) << retried.out;
    const std::string audio = readFile(dir_ / "track02.wav").substr(kHeaderBytes);
    EXPECT_EQ(audio.size(), image.tracks(2, 2).size());
    // The last sample: where the start was placed, the disc's last bytes.
    std::optional<long> start;
    for (long d = -8; d <= 8 && !start; ++d) {
      const long from = static_cast<long>(image.trackStart[1]) + 4 * d;
      if (from >= 0 &&
          image.bin.compare(static_cast<std::size_t>(from), audio.size(), audio) == 0) {
        start = d;
      }
    }
    EXPECT_TRUE(start.has_value()) << "not one run of the image";
    Outcome once = run({"2", "--retries=0"}, env);
    if (std::regex_search(once.out, early)) {
      ++reported;
      EXPECT_EQ(once.exitCode, 5) << once.out;
    }
  }
  EXPECT_GT(reported, 0) << "no seed landed early at the end";
}

// The log counts what the warnings and notes say, and the anchored start's
// copies: a reader of the log alone sees how the samples were won.
TEST_F(Retries, TheLogCountsWhatWasReadAgain) {
  struct Row {
    const char* drive;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // in the log's summary
  };
  const Row rows[] = {
      {"",
       {"2", "--log"},
       {"reads_rescued_by_retries: 0", "reads_failed_every_retry: 0", "start_copies: 0",
        "start_spread_bytes: 0", "bytes_silenced_before_lead_out: 0", "short_cache_turns: 0"}},
      {",flaky=150,seed=2",
       {"2", "--log"},
       {"reads_rescued_by_retries: 1", "reads_failed_every_retry: 0",
        "requests_given_up_whole: 0"}},
      {",bad=150",
       {"2", "--log"},
       {"reads_rescued_by_retries: 0", "reads_failed_every_retry: 1", "requests_given_up_whole: 1",
        "sectors_silenced: 25"}},
      {",bad=150", {"2", "--log", "/ACTONCDREADERROR=1"}, {"requests_given_up_whole: 0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.drive << " " << testing::PrintToString(r.args));
    run(r.args, {{"PELKOR_DRIVES", drive(*audio_, r.drive)},
                 {"PELKOR_ACCURATERIP_URL", ""},
                 {"PELKOR_CTDB_URL", ""}});
    const std::string log = readFile(dir_ / "track02.log");
    for (const std::string& line : r.lines) {
      EXPECT_NE(log.find("\n  " + line + "\n"), std::string::npos) << line << "\n" << log;
    }
  }
  // A drive that misses its target: the start is anchored by copies.
  run({"2", "--log"}, {{"PELKOR_DRIVES", drive(*audio_, ",jitter=8,cache=27,seed=1")},
                       {"PELKOR_ACCURATERIP_URL", ""},
                       {"PELKOR_CTDB_URL", ""}});
  const std::string log = readFile(dir_ / "track02.log");
  std::smatch copies;
  ASSERT_TRUE(std::regex_search(log, copies, std::regex("\n  start_copies: ([0-9]+)\n"))) << log;
  EXPECT_GE(std::stoi(copies[1]), 2);
  std::smatch spread;
  ASSERT_TRUE(std::regex_search(log, spread, std::regex("\n  start_spread_bytes: ([0-9]+)\n")));
  EXPECT_GT(std::stoi(spread[1]), 0);
}

// Each track's counts in the log land where the reads were made again, and
// with what no track holds they add up to the summary's: the log shows which
// track's samples were hard won.
TEST_F(Retries, TheLogCountsDamagePerTrack) {
  const char* keys[] = {"blocks_without_exact_match",  "blocks_rescued_by_rereads",
                        "reads_rescued_by_retries",    "reads_failed_every_retry",
                        "stretches_settled_by_copies", "blocks_copies_could_not_place",
                        "unsettled_stretches"};
  struct Row {
    const char* drive;
    std::vector<std::string> args;
    const char* log;
    int track;        // where `key` counts all the summary's, at least `least`
    const char* key;  // nullptr: only the sums are checked
    int least;
  };
  // Tracks 1 to 4 lie in sectors 0-119, 120-219, 220-299 and 300-359. A
  // bad sector in the overlap of two blocks fails a request of each.
  const Row rows[] = {
      {",flaky=150,seed=2", {"2"}, "track02.log", 2, "reads_rescued_by_retries", 1},
      {",bad=150", {"1-4"}, "track01.log", 2, "reads_failed_every_retry", 1},
      {",bad=250", {"1-4", "/ACTONCDREADERROR=1"}, "track01.log", 3, "reads_failed_every_retry", 1},
      {",bad=330", {"1-4"}, "track01.log", 4, "reads_failed_every_retry", 1},
      {",jitter=1000,seed=1", {"1-4", "/CCM=0"}, "track01.log", 0, nullptr, 0},
      {",jitter=1000,seed=1", {"1-4", "/CCM=0", "--retries=0"}, "track01.log", 0, nullptr, 0},
  };
  int unmatched = 0;
  int rescued = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.drive << " " << testing::PrintToString(r.args));
    std::vector<std::string> args = r.args;
    args.push_back("--log");
    const std::string logPath = (dir_ / r.log).string();
    std::remove(logPath.c_str());
    run(args, {{"PELKOR_DRIVES", drive(*audio_, r.drive)},
               {"PELKOR_ACCURATERIP_URL", ""},
               {"PELKOR_CTDB_URL", ""}});
    const YAML::Node root = YAML::Load(readFile(dir_ / r.log));
    const YAML::Node summary = root["summary"];
    ASSERT_TRUE(summary["outside_tracks"].IsMap());
    for (const char* key : keys) {
      SCOPED_TRACE(key);
      int sum = summary["outside_tracks"][key].as<int>();
      for (const auto& entry : root["tracks"]) {
        const int number = entry.first.as<int>();
        const int count = entry.second[key].as<int>();
        sum += count;
        if (r.key == nullptr) continue;
        if (std::string(key) == r.key) {
          if (number == r.track) {
            EXPECT_GE(count, r.least);
            EXPECT_EQ(count, summary[key].as<int>());
          } else {
            EXPECT_EQ(count, 0) << "track " << number;
          }
        } else if (std::string(key).starts_with("reads_")) {
          EXPECT_EQ(count, 0) << "track " << number;
        }
      }
      EXPECT_EQ(sum, summary[key].as<int>());
    }
    if (r.key == nullptr) {
      unmatched += summary["blocks_without_exact_match"].as<int>();
      rescued += summary["blocks_rescued_by_rereads"].as<int>();
    }
  }
  // The drive that misses its target gave the sums something to add up.
  EXPECT_GT(unmatched, 0);
  EXPECT_GT(rescued, 0);
}

}  // namespace
}  // namespace pelkor_e2e
