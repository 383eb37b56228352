#pragma once
// Runs a shell command line for a test and keeps what it printed, to check a
// file with a program no one here wrote.

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/shell_quote.h"

namespace pelkor::testing {

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output and standard error
};

inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// True when `name` is a program on PATH.
inline bool haveTool(const std::string& name) {
  return runCommand("command -v " + shellQuoted(name) + " >/dev/null").exitCode == 0;
}

}  // namespace pelkor::testing
