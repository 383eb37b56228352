// with_vdrive: runs a program against the virtual CD-ROM drive of
// tests/vdrive. It makes a private folder holding the device `sr0`, points
// PELKOR_VDRIVE at it and PELKOR_VDRIVE_DISC at the disc, preloads the
// drive's library (after the ASan runtime when the library is sanitized),
// runs the program and prints the drive's report, one JSON line for every
// process that opened the device, on standard error.
//
//   with_vdrive [--keep DIR] [--report FILE] [--trace FILE] DISC[,OPTION...] -- PROGRAM [ARG...]
//
// An argument "@DRIVE@" of the program becomes the device's path, and
// PELKOR_DRIVES names it unless it is set. --keep uses DIR (made when
// missing) as the folder and leaves it; --report keeps the report in FILE
// instead of printing it; --trace writes a line for every ioctl and packet.
// The exit code is the program's (127 when it cannot be run).

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void usage() {
  std::fputs(
      "usage: with_vdrive [--keep DIR] [--report FILE] [--trace FILE] DISC[,OPTION...] -- "
      "PROGRAM [ARG...]\n"
      "  DISC     a CUE sheet, cdrdao TOC or NRG image; empty for an empty tray\n"
      "  OPTION   offset=N jitter=N cache=N prefetch=N seed=S bad=A-B+C flaky=A-B+C\n"
      "           flakyrate=P nodisc=1 tray=open changed=N speed=N vendor=V model=M revision=R\n"
      "  @DRIVE@  in the program's arguments stands for the device\n",
      stderr);
}

// Where the drive's library is: the build's, unless the environment names another.
std::string libraryPath() {
  const char* named = std::getenv("PELKOR_VDRIVE_LIBRARY");
  return named != nullptr && *named != '\0' ? named : PELKOR_VDRIVE_LIBRARY;
}

std::string absolute(const std::string& path) {
  std::error_code error;
  fs::path full = fs::absolute(path, error);
  return error ? path : full.string();
}

// The disc's path made absolute, its options as they are: the program may
// run elsewhere.
std::string discWithAbsolutePath(const std::string& disc) {
  const std::size_t comma = disc.find(',');
  const std::string path = disc.substr(0, comma);
  if (path.empty()) return disc;
  return absolute(path) + (comma == std::string::npos ? "" : disc.substr(comma));
}

}  // namespace

int main(int argc, char** argv) {
  std::string keep, report, trace;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--keep" || arg == "--report" || arg == "--trace") && i + 1 < argc) {
      (arg == "--keep" ? keep : arg == "--report" ? report : trace) = argv[++i];
    } else if (arg == "--help") {
      usage();
      return 0;
    } else {
      break;
    }
  }
  if (i + 2 >= argc || std::string(argv[i + 1]) != "--") {
    usage();
    return 2;
  }
  const std::string disc = discWithAbsolutePath(argv[i]);
  std::vector<std::string> command(argv + i + 2, argv + argc);

  std::string folder;
  if (!keep.empty()) {
    std::error_code error;
    fs::create_directories(keep, error);
    folder = absolute(keep);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pelkor-vdrive-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "with_vdrive: cannot make a folder: %s\n", std::strerror(errno));
      return 127;
    }
    folder = pattern;
  }
  const std::string device = folder + "/sr0";
  std::ofstream{device};  // the name the device is reached by
  const bool printReport = report.empty();
  const std::string reportPath = printReport ? folder + "/report.json" : absolute(report);
  std::ofstream{reportPath, std::ios::trunc};

  std::string preload;
  const std::string sanitizerRuntime = PELKOR_VDRIVE_PRELOAD_FIRST;
  if (!sanitizerRuntime.empty()) preload = sanitizerRuntime + ":";
  preload += libraryPath();
  if (const char* before = std::getenv("LD_PRELOAD"); before != nullptr && *before != '\0')
    preload += std::string(":") + before;
  ::setenv("LD_PRELOAD", preload.c_str(), 1);
  ::setenv("PELKOR_VDRIVE", device.c_str(), 1);
  ::setenv("PELKOR_VDRIVE_DISC", disc.c_str(), 1);
  ::setenv("PELKOR_VDRIVE_REPORT", reportPath.c_str(), 1);
  if (!trace.empty()) ::setenv("PELKOR_VDRIVE_TRACE", absolute(trace).c_str(), 1);
  ::setenv("PELKOR_DRIVES", device.c_str(), 0);

  for (std::string& word : command)
    for (std::size_t at; (at = word.find("@DRIVE@")) != std::string::npos;)
      word.replace(at, 7, device);
  std::vector<char*> args;
  for (std::string& word : command) args.push_back(word.data());
  args.push_back(nullptr);

  int status = 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "with_vdrive: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) status = 127 << 8;
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  if (printReport) {
    std::ifstream in(reportPath);
    std::cerr << in.rdbuf();
  }
  if (keep.empty()) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return exitCode;
}
