// Rips under a limit on the address space (ulimit -v): the encoders that
// start are those the limit leaves room for, with a note, and the files are
// those of a rip without a limit; where the memory runs out all the same,
// one error line and exit code 2, never an internal error, and no
// temporary file left behind.

#include <sys/resource.h>

#include "e2e_fixture.h"

namespace pelkor_e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their runtimes map more than any limit here
#else
constexpr bool kSanitized = false;
#endif

class MemoryLimit : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    std::vector<std::pair<std::string, int>> tracks(12, {"music", 300});
    disc_ = new Image(makeImage(*root_ / "images/twelve.cue", tracks, 17));
  }
  static void TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
    EndToEnd::TearDownTestSuite();
  }

  std::map<std::string, std::string> env() const {
    return {{"PELKOR_DRIVES", drive(*disc_)},
            {"PELKOR_ACCURATERIP_URL", ""},
            {"PELKOR_CTDB_URL", ""},
            {"PELKOR_ENCODERS", "15"}};
  }

  // The run in a fresh folder, its address space limited to `limit` bytes
  // (0: none); the files it left, by name.
  Outcome rip(const std::vector<std::string>& args, rlim_t limit,
              std::map<std::string, std::string>& files) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Outcome o = runPelkor(dir_, args, env(), "", nullptr, [limit] {
      if (limit == 0) return;
      rlimit space{limit, limit};
      setrlimit(RLIMIT_AS, &space);
    });
    files.clear();
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != ".stdin" && name != ".stdout" && name != ".stderr") {
        files[name] = readFile(entry.path());
      }
    }
    return o;
  }

  inline static Image* disc_ = nullptr;
};

constexpr rlim_t kMiB = 1 << 20;

// 64 MiB and 50 MiB hold the rips (not the eight MiB of stack and 64 MiB of
// allocator arena each of twelve encoders would reserve): the files are
// those of a rip without a limit, the sheet too.
TEST_F(MemoryLimit, TheEncodersThatFitStartAndTheFilesAreThoseWithoutALimit) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime does not run under an address-space limit";
  struct Case {
    std::vector<std::string> args;
    rlim_t limit;
    bool note;  // fewer encoders than files
  };
  const Case cases[] = {
      {{"0", "--split", "--flac", "--cue", "--log", "--verify"}, 64 * kMiB, true},
      {{"0", "--cue", "--log", "--verify"}, 50 * kMiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::map<std::string, std::string> free, limited;
    const Outcome unlimited = rip(c.args, 0, free);
    ASSERT_EQ(unlimited.exitCode, 0) << unlimited.out;
    const Outcome o = rip(c.args, c.limit, limited);
    EXPECT_EQ(o.exitCode, 0) << o.out;
    EXPECT_EQ(o.out.find("Internal error"), std::string::npos) << o.out;
    const std::regex note(
        "\r\nNote - the memory limit leaves room for ([0-9]+) of 12 FLAC encoders\\.\r\n");
    std::smatch m;
    EXPECT_EQ(std::regex_search(o.out, m, note), c.note) << o.out;
    if (c.note && !m.empty()) {
      EXPECT_LT(std::stoi(m[1]), 12);
    }
    EXPECT_EQ(unlimited.out.find("Note - "), std::string::npos) << unlimited.out;
    ASSERT_EQ(limited.size(), free.size()) << o.out;
    for (const auto& [name, bytes] : free) {
      EXPECT_FALSE(name.starts_with(".")) << name << " stays behind";
      if (name.ends_with(".log")) continue;  // its date and seal differ
      EXPECT_TRUE(limited.count(name) != 0 && limited[name] == bytes) << name;
    }
  }
}

// From a limit below what the program needs to start to one that holds the
// rip: each run either completes or ends with "Error - out of memory." and
// exit code 2, its temporary files removed; never an internal error.
TEST_F(MemoryLimit, MemoryThatRunsOutIsAnErrorLineAndExitCode2) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime does not run under an address-space limit";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"0", "--cue", "--log", "--verify"},
        std::vector<std::string>{"0", "--split", "--flac", "--cue", "--log", "--verify"}}) {
    SCOPED_TRACE(args.size());
    int failed = 0, done = 0;
    for (rlim_t limit = 20 * kMiB; limit <= 40 * kMiB; limit += 2 * kMiB) {
      SCOPED_TRACE(limit / kMiB);
      std::map<std::string, std::string> files;
      const Outcome o = rip(args, limit, files);
      if (o.exitCode == 127) continue;  // too little to load the program at all
      EXPECT_EQ(o.out.find("Internal error"), std::string::npos) << o.out;
      for (const auto& [name, bytes] : files) {
        EXPECT_FALSE(name.starts_with(".")) << name << " stays behind";
      }
      if (o.exitCode == 0) {
        ++done;
        continue;
      }
      ++failed;
      EXPECT_EQ(o.exitCode, 2) << o.out;
      EXPECT_TRUE(o.out.ends_with("out of memory.\r\n")) << o.out;
    }
    EXPECT_GT(failed, 0) << "no limit was too small";
    EXPECT_GT(done, 0) << "no limit held the rip";
  }
}

}  // namespace
}  // namespace pelkor_e2e
