#pragma once
// The end-to-end rig: runs the built pelkor in a directory of its own on
// images made by make_disc, and reads back what it wrote.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "support/shell_quote.h"

// Each suite file gets its own copy of the rig.
namespace pelkor_e2e {
namespace {

using pelkor::kSectorBytes;
using pelkor::testing::shellQuoted;

namespace fs = std::filesystem;

constexpr std::size_t kHeaderBytes = 44;
const std::string kBanner = "\r\n=== Pelkor CD audio recorder 1.0 ===\r\n";
const std::string kStarted = "\r\nCD stream initialized.\r\n\r\nPosErr Errors       Bytes\r\n";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

uint32_t le32(const std::string& bytes, std::size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return v;
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A run's environment: exactly `env`, plus PATH unless it gives one, and the
// sanitizers' options.
std::vector<std::string> environmentOf(const std::map<std::string, std::string>& env) {
  std::vector<std::string> strings;
  if (env.count("PATH") == 0) strings.push_back("PATH=/usr/bin:/bin");
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) strings.push_back(std::string(keep) + "=" + v);
  }
  for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
  return strings;
}

// Runs `binary` (the built pelkor unless told) in `dir` with exactly the given
// environment (plus PATH, unless the environment gives one, and the
// sanitizers' options) and `stdinText` on standard input (end of input when
// empty); as the user `runAs` when one is given (the test then runs as root).
// The run has a session of its own, so no controlling terminal: the tester's
// terminal is no keyboard of the run. `inChild` runs in the child just before
// the program starts (to put another standard input in place, set a limit...).
Outcome runPelkor(const fs::path& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& stdinText = "",
                  const passwd* runAs = nullptr, const std::function<void()>& inChild = {},
                  const fs::path& binary = PELKOR_BINARY) {
  const fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
  writeFile(in, stdinText);
  std::vector<std::string> envStrings = environmentOf(env);
  std::vector<std::string> argStrings = {binary.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(126);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    if (setsid() < 0) _exit(124);
    if (runAs != nullptr && (setgid(runAs->pw_gid) != 0 || setuid(runAs->pw_uid) != 0)) _exit(125);
    if (inChild) inChild();
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome o;
  int status = 0;
  waitpid(pid, &status, 0);
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = readFile(out);
  o.err = readFile(err);
  return o;
}

// The built pelkor run in the background in `dir` (environment as
// runPelkor's, no standard input, a session of its own) with its console on
// a pipe, for a test that acts while it runs: `waitUntil` reads the console
// until `ready` holds, `finish` reads it to the end and reaps the run. A
// `consoleBytes` pipe (at least a page) holds that much: a run that writes
// more waits for the test to read.
class BackgroundRun {
 public:
  BackgroundRun(const fs::path& dir, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, int consoleBytes = 0)
      : err_(dir / ".stderr") {
    std::vector<std::string> envStrings = environmentOf(env);
    std::vector<std::string> argStrings = {PELKOR_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int console[2];
    if (pipe2(console, O_CLOEXEC) != 0) return;
    if (consoleBytes > 0 && fcntl(console[0], F_SETPIPE_SZ, consoleBytes) < consoleBytes) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fdIn = open("/dev/null", O_RDONLY);
      const int fdErr = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(dir.c_str()) != 0 || fdIn < 0 || fdErr < 0 || setsid() < 0) _exit(126);
      dup2(fdIn, 0);
      dup2(console[1], 1);
      dup2(fdErr, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(console[1]);
    console_ = console[0];
  }
  ~BackgroundRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (console_ >= 0) close(console_);
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& console() const { return out_; }

  // False when the run ended, or a minute passed, before `ready` held.
  bool waitUntil(const std::function<bool()>& ready) {
    for (int i = 0; i < 6000; ++i) {
      if (ready()) return true;
      pollfd p{console_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && !readSome()) return ready();
    }
    return false;
  }
  bool waitForConsole(const std::string& text) {
    return waitUntil([&] { return out_.find(text) != std::string::npos; });
  }

  Outcome finish() {
    while (readSome()) {
    }
    Outcome o;
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = out_;
    o.err = readFile(err_);
    return o;
  }

 private:
  // False at the console's end.
  bool readSome() {
    char buffer[4096];
    const ssize_t n = read(console_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  fs::path err_;
  pid_t pid_ = -1;
  int console_ = -1;
  bool reaped_ = false;
  std::string out_;
};

// A pseudo-terminal for a run: the run gets the slave side as its standard
// input and controlling terminal, the test types on the master side.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slaveName = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return !slaveName.empty(); }
  void type(const std::string& keys) const {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The terminal's local modes as the run left them.
  tcflag_t lflag() const {
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    tcgetattr(slave, &mode);
    close(slave);
    return mode.c_lflag;
  }
  // For runPelkor's inChild: the slave as standard input and, the run being
  // a session leader, as its controlling terminal.
  std::function<void()> asStandardInput() const {
    const std::string name = slaveName;
    return [name] {
      const int slave = open(name.c_str(), O_RDWR);
      if (slave < 0 || dup2(slave, 0) < 0) _exit(123);
      close(slave);
    };
  }

  int master = -1;
  std::string slaveName;
};

// A generated CUE/BIN image and the byte offsets of its tracks in the BIN.
struct Image {
  fs::path cue;
  std::string bin;
  std::vector<std::size_t> trackStart;  // index track - 1, plus the image's end

  std::string tracks(int from, int to) const {
    return bin.substr(trackStart[from - 1], trackStart[to] - trackStart[from - 1]);
  }
};

Image makeImage(const fs::path& cue, const std::vector<std::pair<std::string, int>>& tracks,
                int seed) {
  std::string command = shellQuoted(PELKOR_MAKE_DISC) + " --seed " + std::to_string(seed) + " " +
                        shellQuoted(cue.string());
  Image image;
  image.cue = cue;
  std::size_t offset = 0;
  for (const auto& [kind, sectors] : tracks) {
    command += " " + kind + ":" + std::to_string(sectors);
    image.trackStart.push_back(offset);
    offset += sectors * kSectorBytes;
  }
  image.trackStart.push_back(offset);
  EXPECT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
  fs::path bin = cue;
  bin.replace_extension(".bin");
  image.bin = readFile(bin);
  EXPECT_EQ(image.bin.size(), offset) << "unexpected layout of " << bin;
  return image;
}

// A directory that `user` can enter, with copies of the program and of an
// image in it: the checkout, the build and TMPDIR may lie inside a directory
// that only its owner may enter (a clone inside a `mktemp -d` folder). Made
// under /tmp first, TMPDIR second; `problem` says why there is none.
class PlaceForUser {
 public:
  PlaceForUser(const passwd& user, std::vector<const Image*> images) : images_(std::move(images)) {
    for (const fs::path& base : {fs::path("/tmp"), fs::temp_directory_path()}) {
      std::string pattern = (base / "pelkor-shared-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) {
        root = pattern;
        if (reachable(user)) return;
        remove();
      }
    }
    problem = "no directory that user " + std::string(user.pw_name) +
              " can enter: /tmp and TMPDIR are closed to it";
  }
  ~PlaceForUser() { remove(); }
  PlaceForUser(const PlaceForUser&) = delete;
  PlaceForUser& operator=(const PlaceForUser&) = delete;

  fs::path root, binary, cue, work;  // `cue`: the first image's sheet
  std::vector<fs::path> cues;        // every image's sheet, in order
  std::string problem;

 private:
  bool reachable(const passwd& user) {
    constexpr fs::perms kOpen = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;
    constexpr fs::perms kReadable = fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read;
    std::error_code error;
    binary = root / "pelkor";
    work = root / "work";
    cues.clear();
    std::vector<fs::path> files = {binary};
    fs::permissions(root, kOpen, error);
    if (!error) fs::copy_file(PELKOR_BINARY, binary, error);
    if (!error) fs::permissions(binary, kOpen, error);
    for (const Image* image : images_) {
      fs::path bin = image->cue;
      bin.replace_extension(".bin");
      for (const fs::path& from : {image->cue, bin}) {
        const fs::path to = root / from.filename();
        if (!error) fs::copy_file(from, to, error);
        if (!error) fs::permissions(to, kReadable, error);
        files.push_back(to);
      }
      cues.push_back(root / image->cue.filename());
    }
    if (!cues.empty()) cue = cues.front();
    if (!error) fs::create_directory(work, error);
    if (!error) fs::permissions(work, kOpen, error);
    if (error) return false;
    // Ask as the user: can it run the program, read the images and enter work?
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0) _exit(1);
      bool ok = access(binary.c_str(), X_OK) == 0 && chdir(work.c_str()) == 0;
      for (const fs::path& file : files) ok = ok && access(file.c_str(), R_OK) == 0;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  void remove() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
    root.clear();
  }

  std::vector<const Image*> images_;
};

class EndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("pelkor-e2e-" + std::to_string(getpid())));
    fs::create_directories(*root_ / "images");
    // Five short audio tracks and a data track at the end.
    audio_ = new Image(makeImage(
        *root_ / "images/audio.cue",
        {{"music", 120}, {"music", 100}, {"noise", 80}, {"music", 60}, {"tone", 40}, {"data", 30}},
        3));
    second_ = new Image(makeImage(*root_ / "images/second.cue", {{"noise", 50}, {"music", 70}}, 9));
    dataOnly_ = new Image(makeImage(*root_ / "images/data.cue", {{"data", 40}}, 5));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete audio_;
    delete second_;
    delete dataOnly_;
    delete root_;
  }

  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = *root_ / name;
    fs::create_directories(dir_);
  }

  Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> env,
              const std::string& stdinText = "") {
    return runPelkor(dir_, args, env, stdinText);
  }

  // Checks the header's size fields against the audio bytes that follow it.
  static void expectTrueHeader(const std::string& wav) {
    ASSERT_GE(wav.size(), kHeaderBytes);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), wav.size() - kHeaderBytes) << "data chunk size";
    EXPECT_EQ(le32(wav, 4), wav.size() - 8) << "RIFF chunk size";
  }

  // The console of a rip that ran its loop: everything up to the heading
  // exactly, then progress lines of 26 bytes each, then `ending`. Returns the
  // progress lines.
  static std::vector<std::string> progressOf(const std::string& out, const std::string& before,
                                             const std::string& ending) {
    std::vector<std::string> lines;
    EXPECT_EQ(out.substr(0, before.size()), before);
    if (out.size() < before.size() + ending.size()) {
      ADD_FAILURE() << "console too short: " << out;
      return lines;
    }
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
    std::string middle = out.substr(before.size(), out.size() - before.size() - ending.size());
    static const std::regex line("\r[ 0-9a-z.!-]{13} [ 0-9]{11}");
    EXPECT_EQ(middle.size() % 26, 0u) << "progress: " << middle;
    for (std::size_t i = 0; i + 26 <= middle.size(); i += 26) {
      lines.push_back(middle.substr(i, 26));
      EXPECT_TRUE(std::regex_match(lines.back(), line)) << "progress line '" << lines.back() << "'";
    }
    return lines;
  }

  std::string drive(const Image& image, const std::string& options = "") const {
    return image.cue.string() + options;
  }

  inline static fs::path* root_ = nullptr;
  inline static Image* audio_ = nullptr;
  inline static Image* second_ = nullptr;
  inline static Image* dataOnly_ = nullptr;
  fs::path dir_;
};

}  // namespace
}  // namespace pelkor_e2e
