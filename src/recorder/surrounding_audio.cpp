#include "recorder/surrounding_audio.h"

#include <algorithm>
#include <cstring>

namespace pelkor {
namespace {

constexpr auto kSector = static_cast<int64_t>(kSectorBytes);

int64_t sectorBelow(int64_t byte) {
  return byte >= 0 ? byte / kSector : -((kSector - 1 - byte) / kSector);
}
int64_t sectorAbove(int64_t byte) { return -sectorBelow(-byte); }

// How far off target the read into `buffer` (meant to start at the disc's
// byte `bufferByte`) landed: the error nearest none, within the slack, at
// which `known` (the disc's bytes at `knownByte`) lies in it; none when it
// lies nowhere, as on a drive that reads exactly.
int64_t landingError(std::span<const uint8_t> buffer, int64_t bufferByte, int64_t knownByte,
                     std::span<const uint8_t> known) {
  if (known.empty()) return 0;
  const auto size = static_cast<int64_t>(known.size());
  const auto held = static_cast<int64_t>(buffer.size());
  auto holds = [&](int64_t error) {
    const int64_t at = knownByte - bufferByte - error;
    return at >= 0 && at + size <= held &&
           std::memcmp(buffer.data() + at, known.data(), known.size()) == 0;
  };
  for (int64_t step = 0; step <= kSurroundingSlackBytes; step += kSampleBytes) {
    if (holds(step)) return step;
    if (step != 0 && holds(-step)) return -step;
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> readSurrounding(SectorReader& reader, std::span<uint8_t> block,
                                     const StreamOnDisc& place, int64_t startByte, uint64_t count,
                                     int64_t knownByte, std::span<const uint8_t> known) {
  std::vector<uint8_t> out(count, 0);
  const int64_t outByte = place.startByte + startByte;
  const int64_t wantFrom = std::max(outByte, int64_t{place.audioStart} * kSector);
  const int64_t wantTo =
      std::min(outByte + static_cast<int64_t>(count), int64_t{place.audioEnd} * kSector);
  if (wantFrom >= wantTo) return out;
  const int64_t knownFrom = place.startByte + knownByte;
  const int64_t knownTo = knownFrom + static_cast<int64_t>(known.size());
  const int64_t first = std::max<int64_t>(
      sectorBelow(std::min(wantFrom, knownFrom) - kSurroundingSlackBytes), place.audioStart);
  const int64_t end = std::min<int64_t>(
      sectorAbove(std::max(wantTo, knownTo) + kSurroundingSlackBytes), place.audioEnd);
  if (end - first > static_cast<int64_t>(kBlockSectors) || block.size() < kBlockBytes) return {};
  const std::span<uint8_t> buffer = block.first(static_cast<std::size_t>((end - first) * kSector));
  if (!reader.read(static_cast<int32_t>(first), static_cast<uint16_t>(end - first), buffer).ok) {
    return {};
  }
  const int64_t bufferByte = first * kSector;
  const int64_t error = landingError(buffer, bufferByte, knownFrom, known);
  // The disc's byte b lies at b - bufferByte - error in the buffer.
  const int64_t from = std::max(wantFrom, bufferByte + error);
  const int64_t to = std::min(wantTo, bufferByte + error + static_cast<int64_t>(buffer.size()));
  if (from < to) {
    std::copy(buffer.begin() + (from - bufferByte - error),
              buffer.begin() + (to - bufferByte - error), out.begin() + (from - outByte));
  }
  return out;
}

}  // namespace pelkor
