// Feeds arbitrary text to the CUE reader as a sheet beside three small files
// (a raw audio file, a WAVE file, a data file) and checks what an opened
// image promises: tracks 1 to 99 in order, each INDEX 01 after its pregap and
// before the lead-out, reads inside the disc that succeed or name a reason,
// and reads outside it that fail.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "discs/cue_image.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// The folder with the files a sheet may name, made once.
const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pelkor-fuzz-cue-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    std::filesystem::path d = pattern;
    writeFile(d / "a.bin", std::string(20 * pelkor::kSectorBytes, '\x11'));
    std::string pcm(10 * pelkor::kSectorBytes + 1000, '\x22');
    std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(44100) +
                      le32(176400) + std::string("\x04\x00\x10\x00", 4);
    std::string body = "WAVE" + fmt + "data" + le32(static_cast<uint32_t>(pcm.size())) + pcm;
    writeFile(d / "b.wav", "RIFF" + le32(static_cast<uint32_t>(body.size())) + body);
    writeFile(d / "c.iso", std::string(5 * 2048, '\x33'));
    std::atexit([] { std::filesystem::remove_all(folder()); });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace pelkor;
  const std::filesystem::path sheet = folder() / "disc.cue";
  writeFile(sheet, std::string(reinterpret_cast<const char*>(data), size));
  Result<std::unique_ptr<DiscSource>> image = openCueImage(sheet.string());
  if (!image) {
    check(!image.reason().empty());
    return 0;
  }
  DiscLayout disc = *(*image)->layout();
  check(!disc.tracks.empty() && disc.tracks.size() <= 99);
  check(disc.firstTrack >= 1 && disc.lastTrack <= 99);
  check(disc.lastTrack - disc.firstTrack + 1 == static_cast<int>(disc.tracks.size()));
  int32_t previous = -1;
  for (const TrackInfo& t : disc.tracks) {
    check(t.startLba > previous && t.startLba < disc.leadOutLba);
    if (t.pregapLba) check(*t.pregapLba >= 0 && *t.pregapLba < t.startLba);
    previous = t.startLba;
  }
  // The disc's first sectors and the ones around each track start.
  std::vector<uint8_t> buffer(kBlockBytes);
  std::vector<int32_t> starts = {0};
  for (const TrackInfo& t : disc.tracks) starts.push_back(std::max(0, t.startLba - 3));
  for (int32_t lba : starts) {
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kBlockSectors, disc.leadOutLba - lba));
    Result<void> r = (*image)->readAudio(lba, n, buffer.data());
    check(r.ok() || !r.reason().empty());
  }
  check(!(*image)->readAudio(disc.leadOutLba, 1, buffer.data()).ok());
  return 0;
}
