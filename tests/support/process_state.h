#pragma once
// What /proc says of a process, for tests that wait for a run to block.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace pelkor::testing {

// The process's state as /proc shows it: 'S' while it sleeps in a call.
inline char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace pelkor::testing
