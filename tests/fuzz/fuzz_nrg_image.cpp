// Feeds arbitrary bytes to the NRG reader as an image, and checks what an
// opened image promises. An input whose first byte is odd is taken as a chunk
// list behind 16 sectors and before a NER5 footer, so that the chunk walk is
// reached.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "discs/nrg_image.h"
#include "opened_image_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace pelkor;
  using fuzzing::check;
  std::string image(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1) != 0) {
    const uint64_t chunksAt = 16 * kSectorBytes;
    std::string footer = "NER5";
    for (int i = 7; i >= 0; --i) footer += static_cast<char>(chunksAt >> (8 * i));
    image = std::string(chunksAt, '\x44') + image.substr(1) + footer;
  }
  int fd = ::memfd_create("nrg", 0);
  check(fd >= 0);
  check(::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size()));
  Result<std::unique_ptr<DiscSource>> source = openNrgImage("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!source) {
    check(!source.reason().empty());
    return 0;
  }
  fuzzing::checkOpenedImage(**source);
  return 0;
}
