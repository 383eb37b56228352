// Feeds arbitrary bytes to the NRG reader as an image, and checks what an
// opened image promises: tracks in order before the lead-out, ISRCs of 12
// letters and digits, reads that succeed or name a reason, and reads outside
// the disc that fail. An input whose first byte is odd is taken as a chunk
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

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace pelkor;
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
  DiscLayout disc = *(*source)->layout();
  check(!disc.tracks.empty() && disc.tracks.size() <= 99);
  int32_t previous = -1;
  for (const TrackInfo& t : disc.tracks) {
    check(t.number >= 1 && t.number <= 99);
    check(t.startLba > previous && t.startLba < disc.leadOutLba);
    if (t.pregapLba) check(*t.pregapLba >= 0 && *t.pregapLba < t.startLba);
    check(t.isrc.empty() || t.isrc.size() == 12);
    for (char c : t.isrc)
      check(std::isupper(static_cast<unsigned char>(c)) ||
            std::isdigit(static_cast<unsigned char>(c)));
    previous = t.startLba;
  }
  std::vector<uint8_t> buffer(kBlockBytes);
  std::vector<int32_t> starts = {0};
  for (const TrackInfo& t : disc.tracks) starts.push_back(std::max(0, t.startLba - 3));
  for (int32_t lba : starts) {
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kBlockSectors, disc.leadOutLba - lba));
    Result<void> r = (*source)->readAudio(lba, n, buffer.data());
    check(r.ok() || !r.reason().empty());
  }
  check(!(*source)->readAudio(disc.leadOutLba, 1, buffer.data()).ok());
  return 0;
}
