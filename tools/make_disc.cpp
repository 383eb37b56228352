// make_disc: writes a synthetic disc image, a CUE sheet and its BIN file, for
// the tests, the demo and the benchmarks. The content is a pure function of
// the seed and each sector's absolute LBA (its byte offset in the BIN / 2352),
// so two runs with the same arguments give the same bytes.
//
//   make_disc [--seed S] [--pregap LENGTH] OUT.cue KIND:LENGTH [KIND:LENGTH ...]
//
// KIND is music, noise, silence, tone or data; LENGTH is a count of sectors or
// minutes:seconds:frames. The pregap is a hidden music track before track 1:
// INDEX 00 at the start of the BIN, track 1's INDEX 01 at its end.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cd/red_book.h"
#include "cd/result.h"
#include "cd/sizes.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor {
namespace {

constexpr int kMaxTracks = 99;
// A CD holds at most about 100 minutes; anything larger is a typing error.
constexpr int64_t kMaxDiscSectors = 100 * kSectorsPerMinute;
constexpr int32_t kChunkSectors = 512;  // per worker and batch: about 1.2 MB

struct TrackPlan {
  TrackKind kind = TrackKind::music;
  int32_t startLba = 0;
  int32_t lengthSectors = 0;
};

struct Plan {
  uint64_t seed = 1;
  int32_t pregapSectors = 0;
  std::string cuePath;
  std::vector<TrackPlan> tracks;
};

void usage() {
  std::fputs(
      "usage: make_disc [--seed S] [--pregap LENGTH] OUT.cue KIND:LENGTH [KIND:LENGTH ...]\n"
      "  KIND    music, noise, silence, tone or data\n"
      "  LENGTH  sectors (e.g. 750) or minutes:seconds:frames (e.g. 74:00:00)\n"
      "  --seed S         seed of the synthetic content (default 1)\n"
      "  --pregap LENGTH  hidden music track before track 1 (INDEX 00 of track 1)\n"
      "writes OUT.cue and its BIN file next to it\n",
      stderr);
}

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Sectors, or minutes:seconds:frames with seconds below 60 and frames below 75.
std::optional<int64_t> parseLength(std::string_view text) {
  std::size_t first = text.find(':');
  if (first == std::string_view::npos) return parseNumber<uint32_t>(text);
  std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto minutes = parseNumber<uint32_t>(text.substr(0, first));
  auto seconds = parseNumber<uint32_t>(text.substr(first + 1, second - first - 1));
  auto frames = parseNumber<uint32_t>(text.substr(second + 1));
  if (!minutes || !seconds || !frames || *seconds >= 60 ||
      *frames >= static_cast<uint32_t>(kSectorsPerSecond) || *minutes > 1000)
    return std::nullopt;
  return static_cast<int64_t>(*minutes) * kSectorsPerMinute +
         static_cast<int64_t>(*seconds) * kSectorsPerSecond + *frames;
}

// The plan the command line asks for, or what is wrong with it.
Result<Plan> parseArguments(int argc, char** argv) {
  Plan plan;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--seed" || arg == "--pregap") {
      if (i + 1 >= argc) return Failure{std::string(arg) + " needs a value"};
      std::string_view value = argv[++i];
      if (arg == "--seed") {
        auto seed = parseNumber<uint64_t>(value);
        if (!seed) return Failure{"bad seed '" + std::string(value) + "'"};
        plan.seed = *seed;
      } else {
        auto pregap = parseLength(value);
        if (!pregap || *pregap > kMaxDiscSectors) {
          return Failure{"bad pregap '" + std::string(value) + "'"};
        }
        plan.pregapSectors = static_cast<int32_t>(*pregap);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Failure{"unknown option '" + std::string(arg) + "'"};
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() < 2) return Failure{"needs an output file and at least one track"};
  plan.cuePath = std::string(positional[0]);
  if (positional.size() - 1 > kMaxTracks) {
    return Failure{"at most " + std::to_string(kMaxTracks) + " tracks"};
  }
  int64_t lba = plan.pregapSectors;
  for (std::size_t i = 1; i < positional.size(); ++i) {
    std::string_view arg = positional[i];
    std::size_t colon = arg.find(':');
    auto kind =
        colon == std::string_view::npos ? std::nullopt : trackKindFromName(arg.substr(0, colon));
    auto length = kind ? parseLength(arg.substr(colon + 1)) : std::nullopt;
    if (!kind || !length || *length == 0) {
      return Failure{"bad track '" + std::string(arg) + "' (want KIND:LENGTH)"};
    }
    plan.tracks.push_back({*kind, static_cast<int32_t>(lba), static_cast<int32_t>(*length)});
    lba += *length;
    if (lba > kMaxDiscSectors) return Failure{"the disc is longer than 100 minutes"};
  }
  return plan;
}

std::string binPathOf(const std::string& cuePath) {
  std::size_t slash = cuePath.rfind('/');
  std::size_t dot = cuePath.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      dot > (slash == std::string::npos ? 0 : slash + 1))
    return cuePath.substr(0, dot) + ".bin";
  return cuePath + ".bin";
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string cueSheet(const Plan& plan, const std::string& binName) {
  std::string cue = "FILE \"" + binName + "\" BINARY\n";
  for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
    const TrackPlan& track = plan.tracks[i];
    char line[64];
    std::snprintf(line, sizeof line, "  TRACK %02zu %s\n", i + 1,
                  track.kind == TrackKind::data ? "MODE1/2352" : "AUDIO");
    cue += line;
    if (i == 0 && plan.pregapSectors > 0) cue += "    INDEX 00 00:00:00\n";
    cue += "    INDEX 01 " + redBookText(track.startLba) + "\n";
  }
  return cue;
}

// The kind of the sector at `lba`: the pregap is the hidden music track.
TrackKind kindAt(const Plan& plan, int32_t lba) {
  if (lba < plan.pregapSectors) return TrackKind::music;
  auto it = std::upper_bound(plan.tracks.begin(), plan.tracks.end(), lba,
                             [](int32_t x, const TrackPlan& t) { return x < t.startLba; });
  return std::prev(it)->kind;
}

// Fills sectors [firstLba, firstLba + count) of the BIN into `out`, sharing
// the work among threads: music costs a few sines per frame, and a 74-minute
// disc has 195 million frames.
void fillSectors(const Plan& plan, int32_t firstLba, int32_t count, uint8_t* out,
                 unsigned workers) {
  auto fillRange = [&](int32_t from, int32_t to) {
    for (int32_t lba = from; lba < to; ++lba)
      fillSyntheticSector(kindAt(plan, lba), plan.seed, lba,
                          out + static_cast<std::size_t>(lba - firstLba) * kSectorBytes);
  };
  if (workers <= 1 || count < 2 * kChunkSectors) {
    fillRange(firstLba, firstLba + count);
    return;
  }
  std::vector<std::thread> threads;
  int32_t share = (count + static_cast<int32_t>(workers) - 1) / static_cast<int32_t>(workers);
  for (int32_t from = firstLba; from < firstLba + count; from += share)
    threads.emplace_back(fillRange, from, std::min(from + share, firstLba + count));
  for (auto& thread : threads) thread.join();
}

// A file written from its start; every failure names it.
class OutFile {
 public:
  explicit OutFile(const std::string& path)
      : path_(path), file_(std::fopen(path.c_str(), "wb")), openError_(file_ ? 0 : errno) {}
  ~OutFile() {
    if (file_) std::fclose(file_);
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  Result<void> opened() const { return file_ ? Result<void>() : failure(openError_); }
  Result<void> write(const void* data, std::size_t bytes) {
    if (!file_) return failure(openError_);
    if (std::fwrite(data, 1, bytes, file_) != bytes) return failure(errno);
    return {};
  }
  Result<void> close() {
    if (!file_) return failure(openError_);
    int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0) return failure(errno);
    return {};
  }

 private:
  Failure failure(int error) const {
    return Failure{"cannot write " + path_ + ": " + std::strerror(error)};
  }

  std::string path_;
  std::FILE* file_;
  int openError_;
};

Result<void> writeBin(const Plan& plan, const std::string& binPath) {
  OutFile bin(binPath);
  if (Result<void> opened = bin.opened(); !opened) return opened;
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  const int32_t batchSectors = kChunkSectors * static_cast<int32_t>(workers);
  const std::size_t batchBytes = static_cast<std::size_t>(batchSectors) * kSectorBytes;
  // Two buffers: one batch is written while the next is being filled.
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(batchBytes),
                                     std::vector<uint8_t>(batchBytes)};
  const int32_t endLba = plan.tracks.back().startLba + plan.tracks.back().lengthSectors;
  std::thread writer;
  Result<void> written;
  int current = 0;
  for (int32_t lba = 0; lba < endLba; lba += batchSectors) {
    int32_t count = std::min(batchSectors, endLba - lba);
    fillSectors(plan, lba, count, buffers[current].data(), workers);
    if (writer.joinable()) writer.join();
    if (!written) break;
    writer = std::thread([&bin, &written, data = buffers[current].data(), count] {
      written = bin.write(data, static_cast<std::size_t>(count) * kSectorBytes);
    });
    current ^= 1;
  }
  if (writer.joinable()) writer.join();
  if (!written) return written;
  return bin.close();
}

Result<void> writeCue(const Plan& plan, const std::string& binPath) {
  OutFile cue(plan.cuePath);
  if (Result<void> opened = cue.opened(); !opened) return opened;
  std::string text = cueSheet(plan, baseName(binPath));
  if (Result<void> written = cue.write(text.data(), text.size()); !written) return written;
  return cue.close();
}

}  // namespace
}  // namespace pelkor

int main(int argc, char** argv) {
  auto complain = [](const std::string& reason) {
    std::fprintf(stderr, "make_disc: %s\n", reason.c_str());
  };
  pelkor::Result<pelkor::Plan> plan = pelkor::parseArguments(argc, argv);
  if (!plan) {
    complain(plan.reason());
    pelkor::usage();
    return 2;
  }
  std::string binPath = pelkor::binPathOf(plan->cuePath);
  pelkor::Result<void> written = pelkor::writeBin(*plan, binPath);
  if (written) written = pelkor::writeCue(*plan, binPath);
  if (!written) {
    complain(written.reason());
    return 1;
  }
  return 0;
}
