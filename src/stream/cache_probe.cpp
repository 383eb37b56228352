// Measuring the drive's read cache at setup, without timing: a cached sector
// comes back as it was first delivered, a sector read again from the disc
// comes back where the head lands this time.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "stream/cd_stream.h"

namespace pelkor {
namespace {

// Positions tested for a position error; all must read alike for a drive to
// count as exact (a jitter of one frame each way would fool 8 tests once in
// 6561 runs).
constexpr int kExactnessTests = 8;
// Sectors re-read after each fill, so that one lucky landing cannot pass for
// a cache hit.
constexpr int kProbeSectors = 3;
constexpr uint32_t kFirstFill = 8;

}  // namespace

bool CdStream::probeRead(uint8_t* into, int32_t start, uint16_t count) {
  (void)into;
  return readLong(queue_.slotBuffer[1], start, count, false);
}

// Reads two sectors and then, from one sector earlier, the first of them
// again: a drive that lands off target on its seeks gives other bytes.
bool CdStream::readsExactly(int32_t around) {
  uint8_t* buffer = slotBytes(1);
  if (buffer == nullptr) return true;
  if (!probeRead(buffer, around, 2)) return true;
  std::vector<uint8_t> first(buffer, buffer + kSectorBytes);
  if (!probeRead(buffer, around - 1, 2)) return true;
  return std::memcmp(first.data(), buffer + kSectorBytes, kSectorBytes) == 0;
}

// Delivers the probe sectors, then `fillSectors` others, then the probes
// again: true when every probe came back as first delivered.
bool CdStream::reServes(int32_t probe, int32_t fillFrom, uint32_t fillSectors) {
  uint8_t* buffer = slotBytes(1);
  if (buffer == nullptr) return false;
  std::vector<uint8_t> seen(kProbeSectors * kSectorBytes);
  for (int k = 0; k < kProbeSectors; ++k) {
    if (!probeRead(buffer, probe + 2 * k, 1)) return false;
    std::memcpy(seen.data() + k * kSectorBytes, buffer, kSectorBytes);
  }
  for (uint32_t done = 0; done < fillSectors;) {
    const auto count = static_cast<uint16_t>(std::min<uint32_t>(kBlockSectors, fillSectors - done));
    (void)probeRead(buffer, fillFrom + static_cast<int32_t>(done), count);
    done += count;
  }
  // The newest first, so that a re-read from the disc evicts nothing older.
  for (int k = kProbeSectors - 1; k >= 0; --k) {
    if (!probeRead(buffer, probe + 2 * k, 1)) return false;
    if (std::memcmp(seen.data() + k * kSectorBytes, buffer, kSectorBytes) != 0) return false;
  }
  return true;
}

void CdStream::measureCache() {
  std::size_t buffers = 0;
  for (const FarAddress& b : queue_.slotBuffer) buffers += !b.isNull();
  if (buffers < 2) return;

  // The audio tracks of the disc; the probes go to the end farthest from the
  // range's start, so that the stream reaches them last.
  const Disc& disc = device_.disc();
  if (disc.firstAudioTrack < 1 || disc.lastAudioTrack < disc.firstAudioTrack) return;
  const DiscLayout& d = disc.layout;
  const auto audioIndex = static_cast<std::size_t>(disc.firstAudioTrack - d.firstTrack);
  const auto endIndex = static_cast<std::size_t>(disc.lastAudioTrack - d.firstTrack) + 1;
  const int32_t audioStart = d.tracks[audioIndex].startLba;
  const int32_t audioEnd = endIndex < d.tracks.size() ? d.tracks[endIndex].startLba : d.leadOutLba;
  const int32_t length = audioEnd - audioStart;
  const int32_t probeSpan = 2 * kProbeSectors + 2;
  if (length < probeSpan + static_cast<int32_t>(kFirstFill) + 2) return;

  const int32_t p = overlapSectors();
  const int32_t fullNew = static_cast<int32_t>(kBlockSectors) - p;
  // What a group of all buffers can outrun: its blocks since a block's
  // overlap was last delivered.
  const auto coverable = static_cast<uint32_t>((2 * static_cast<int32_t>(buffers) - 2) * fullNew);
  const uint32_t fillLimit =
      std::min<uint32_t>(static_cast<uint32_t>(length - probeSpan - 2), coverable + 1);

  const bool atTheEnd = nextSector_ - audioStart < audioEnd - nextSector_;
  const int32_t regionStart = atTheEnd ? audioEnd - probeSpan - static_cast<int32_t>(fillLimit)
                                       : audioStart + 1;

  bool exact = true;
  for (int t = 0; t < kExactnessTests && exact; ++t) {
    const int32_t at = regionStart + 1 + 3 * t;
    if (at + 2 > audioEnd) break;
    exact = readsExactly(at);
  }
  if (exact) return;  // no position error to hide: the cache does no harm

  uint32_t fill = kFirstFill;
  while (true) {
    if (!reServes(regionStart, regionStart + probeSpan, fill)) {
      measuredCache_ = fill + kProbeSectors;
      break;
    }
    if (fill >= fillLimit) {
      measuredCache_ = fill + kProbeSectors;
      cacheUncovered_ = true;
      break;
    }
    fill = std::min(fill * 2, fillLimit);
  }

  // Each block's overlap must have left the cache before the block is read.
  const auto perGroup = static_cast<uint32_t>(2 * fullNew);
  std::size_t wanted = (measuredCache_ + perGroup - 1) / perGroup + 1;
  wanted = std::max<std::size_t>(wanted, 2);
  if (wanted > buffers || cacheUncovered_) {
    cacheUncovered_ = true;
    wanted = buffers;
  }
  groupSize_ = wanted;
  fillStart_ = regionStart + probeSpan;
  fillLength_ = fillLimit;
  groupStartsStream_ = measuredCache_ > static_cast<uint32_t>(fullNew);
  if (cacheUncovered_) {
    teletypePrint(host_, "Warning: The drive's cache holds " +
                                 std::to_string(measuredCache_) +
                                 " sectors or more, more than the buffers can outrun: position "
                                 "errors may go unseen.\r\n");
  }
}

// A group shorter than the others (the range's last) comes sooner after the
// block whose end it overlaps: other sectors make up for the missing blocks.
void CdStream::outrunCache(std::size_t slot, std::size_t groupBlocks) {
  if (!groupStartsStream_ || groupBlocks >= groupSize_ || fillLength_ == 0) return;
  const int32_t fullNew = static_cast<int32_t>(kBlockSectors) - overlapSectors();
  const uint32_t fill = std::min<uint32_t>(
      fillLength_, static_cast<uint32_t>(groupSize_ - groupBlocks) * static_cast<uint32_t>(fullNew));
  for (uint32_t done = 0; done < fill;) {
    const auto count = static_cast<uint16_t>(std::min<uint32_t>(kBlockSectors, fill - done));
    (void)readLong(queue_.slotBuffer[slot], fillStart_ + static_cast<int32_t>(done), count, false);
    done += count;
  }
}

}  // namespace pelkor
