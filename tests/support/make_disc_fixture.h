#pragma once
// Runs tools/make_disc into a temporary directory, for the tests of the tool
// and of the sources that read its images.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace pelkor::testing {

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeWholeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct ToolRun {
  int exitCode = -1;
  std::string errors;  // what the tool wrote on stderr
};

class MakeDiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build makes the tool before any suite that includes this fixture.
    tool_ = PELKOR_MAKE_DISC;
    ASSERT_TRUE(std::filesystem::exists(tool_)) << tool_ << " is missing";
    std::string pattern = (std::filesystem::temp_directory_path() / "pelkor-disc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs make_disc with `args`; stdout and stderr go to a file in the
  // temporary directory.
  ToolRun run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {tool_.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = (dir_ / "make_disc.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ToolRun result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.errors = readWholeFile(log);
    return result;
  }

  // Makes `name`.cue and `name`.bin from the track arguments; returns the CUE path.
  std::string make(const std::string& name, std::vector<std::string> args) {
    std::string cue = (dir_ / (name + ".cue")).string();
    args.insert(args.begin(), cue);
    ToolRun r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    return cue;
  }

  std::string binOf(const std::string& cue) { return cue.substr(0, cue.size() - 4) + ".bin"; }

  std::filesystem::path tool_;
  std::filesystem::path dir_;
};

}  // namespace pelkor::testing
