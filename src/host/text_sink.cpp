#include "host/text_sink.h"

#include <unistd.h>

#include <cerrno>

namespace pelkor {

void FdSink::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed console has nobody left to tell
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace pelkor
