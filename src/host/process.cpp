#include "host/process.h"

#include <unistd.h>

namespace pelkor {

std::string programPath(const char* argv0) {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    // The link may have been cut to the buffer: try again with more room.
    if (path.size() >= 65536) break;
    path.resize(path.size() * 2);
  }
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

std::vector<std::string> parameters(int argc, const char* const* argv) {
  std::vector<std::string> result;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) result.emplace_back(argv[i]);
  }
  return result;
}

}  // namespace pelkor
