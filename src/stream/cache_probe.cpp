// Measuring the drive's read cache at setup, without timing: a cached sector
// comes back as it was first delivered, a sector read again from the disc
// comes back where the head lands this time.

#include "stream/cache_probe.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "cd/sizes.h"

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

// The sectors one group of the stream reads, with its overlaps and a block
// to spare.
int32_t groupSpan(const CacheMeasure& measure, int32_t overlap) {
  return static_cast<int32_t>(measure.groupBlocks) *
             (static_cast<int32_t>(kBlockSectors) - overlap) +
         2 * overlap + static_cast<int32_t>(kBlockSectors);
}

class Probe {
 public:
  Probe(SectorReader& reader, std::span<uint8_t> buffer) : reader_(reader), buffer_(buffer) {}

  // Reads two sectors and then, from one sector earlier, the first of them
  // again: a drive that lands off target on its seeks gives other bytes.
  bool readsExactly(int32_t around) {
    if (!read(around, 2)) return true;
    std::vector<uint8_t> first(buffer_.begin(), buffer_.begin() + kSectorBytes);
    if (!read(around - 1, 2)) return true;
    return std::memcmp(first.data(), buffer_.data() + kSectorBytes, kSectorBytes) == 0;
  }

  // Reads `sectors` sectors from `from` on, a block at a time.
  void readRun(int32_t from, uint32_t sectors) {
    for (uint32_t done = 0; done < sectors;) {
      const auto count = static_cast<uint16_t>(std::min<uint32_t>(kBlockSectors, sectors - done));
      (void)read(from + static_cast<int32_t>(done), count);
      done += count;
    }
  }

  // Whether sector `at + 3`, read alone just after sector `at`, came from
  // the same landing: a drive that reads ahead serves it from its cache.
  // Before them and before a later read of both, `flush` sectors elsewhere
  // turn the cache over; that read lands anew, and both must be found at
  // one shift in it.
  bool servesAhead(int32_t at, int32_t flushFrom, uint32_t flush) {
    constexpr int32_t kGap = 3;
    std::vector<uint8_t> first(kSectorBytes), later(kSectorBytes);
    readRun(flushFrom, flush);
    if (!read(at, 1)) return false;
    std::memcpy(first.data(), buffer_.data(), kSectorBytes);
    if (!read(at + kGap, 1)) return false;
    std::memcpy(later.data(), buffer_.data(), kSectorBytes);
    readRun(flushFrom, flush);
    if (!read(at - 1, kGap + 3)) return false;
    const std::optional<int32_t> a = findAt(first.data(), 1);
    const std::optional<int32_t> b = findAt(later.data(), 1 + kGap);
    return a && b && *a == *b;
  }

  // The shift in bytes at which `sector` lies in the buffer around sector
  // index `index`, within a sector either way.
  std::optional<int32_t> findAt(const uint8_t* sector, int32_t index) const {
    const int32_t base = index * static_cast<int32_t>(kSectorBytes);
    for (int32_t x = -static_cast<int32_t>(kSectorBytes) + 4;
         x < static_cast<int32_t>(kSectorBytes); x += 4) {
      if (std::memcmp(buffer_.data() + base + x, sector, kSectorBytes) == 0) return x;
    }
    return std::nullopt;
  }

  // Delivers the probe sectors, then `fillSectors` others, then the probes
  // again: true when every probe came back as first delivered.
  bool reServes(int32_t probe, int32_t fillFrom, uint32_t fillSectors) {
    std::vector<uint8_t> seen(kProbeSectors * kSectorBytes);
    for (int k = 0; k < kProbeSectors; ++k) {
      if (!read(probe + 2 * k, 1)) return false;
      std::memcpy(seen.data() + k * kSectorBytes, buffer_.data(), kSectorBytes);
    }
    readRun(fillFrom, fillSectors);
    // The newest first, so that a re-read from the disc evicts nothing older.
    for (int k = kProbeSectors - 1; k >= 0; --k) {
      if (!read(probe + 2 * k, 1)) return false;
      if (std::memcmp(seen.data() + k * kSectorBytes, buffer_.data(), kSectorBytes) != 0) {
        return false;
      }
    }
    return true;
  }

 private:
  bool read(int32_t start, uint16_t count) {
    return reader_.read(start, count, buffer_.first(std::size_t{count} * kSectorBytes)).ok;
  }

  SectorReader& reader_;
  std::span<uint8_t> buffer_;
};

// Sectors after the stream's position that a read of now would leave in
// the cache until the stream reads them: the group under way, the cache's
// size the stream delivers after it, and the group whose first read may
// then hold them.
int32_t clearAhead(const CacheMeasure& measure, int32_t overlap) {
  return 2 * groupSpan(measure, overlap) + static_cast<int32_t>(measure.measuredSectors);
}

// Where the fills go. A fill that makes up for a short group must deliver
// sectors the stream has not delivered since the overlap it pushes out of
// the cache, and no fill may deliver sectors the stream reads while the
// fill's own deliveries are still cached: next to the range, after it or
// before it, where the run has room for a fill that turns the whole cache
// over; else the whole run, with the sectors round the stream's position
// passed over as it moves (on a short disc too few may be clear: the
// stream counts the fills that fall short).
void placeFills(CacheMeasure& measure, const CacheProbeSite& site, int32_t overlap) {
  const auto cache = static_cast<int32_t>(measure.measuredSectors);
  const int32_t need = cache + static_cast<int32_t>(kBlockSectors);
  // A drive that reads ahead caches up to its cache's size after a fill.
  const int32_t ahead = measure.readsAhead ? cache : 0;
  // Before the range's first read (a lead sector before the range), and
  // after its last with room for the reads on for the length.
  const int32_t beforeEnd = site.streamStart - 1 - ahead;
  const int32_t afterStart = site.rangeEnd + static_cast<int32_t>(kBlockSectors);
  if (site.audioEnd - afterStart >= need) {
    measure.fillStart = afterStart;
    measure.fillLength = static_cast<uint32_t>(need);
    return;
  }
  if (beforeEnd - site.audioStart >= need) {
    measure.fillStart = beforeEnd - need;
    measure.fillLength = static_cast<uint32_t>(need);
    return;
  }
  // Behind the stream: the group before the one under way, which a short
  // group's fill must not count twice.
  const int32_t length = site.audioEnd - site.audioStart;
  measure.fillStart = site.audioStart;
  measure.fillLength = static_cast<uint32_t>(std::max(length, 0));
  measure.fillClearBehind = static_cast<uint32_t>(groupSpan(measure, overlap) + ahead);
  measure.fillClearAhead = static_cast<uint32_t>(clearAhead(measure, overlap));
}

}  // namespace

CacheMeasure measureCache(SectorReader& reader, std::span<uint8_t> probe,
                          const CacheProbeSite& site) {
  CacheMeasure measure;
  const std::size_t buffers = site.buffers;
  if (buffers < 2 || probe.size() < kBlockBytes) return measure;

  const int32_t audioStart = site.audioStart;
  const int32_t audioEnd = site.audioEnd;
  const int32_t length = audioEnd - audioStart;
  const int32_t probeSpan = 2 * kProbeSectors + 2;
  if (length < probeSpan + static_cast<int32_t>(kFirstFill) + 2) return measure;

  const int32_t p = site.overlapSectors;
  const int32_t fullNew = static_cast<int32_t>(kBlockSectors) - p;
  // What a group of all buffers can outrun: its blocks since a block's
  // overlap was last delivered.
  const auto coverable = static_cast<uint32_t>((2 * static_cast<int32_t>(buffers) - 2) * fullNew);
  const uint32_t fillLimit =
      std::min<uint32_t>(static_cast<uint32_t>(length - probeSpan - 2), coverable + 1);

  const bool atTheEnd = site.streamStart - audioStart < audioEnd - site.streamStart;
  const int32_t regionStart =
      atTheEnd ? audioEnd - probeSpan - static_cast<int32_t>(fillLimit) : audioStart + 1;

  Probe drive(reader, probe);
  bool exact = true;
  for (int t = 0; t < kExactnessTests && exact; ++t) {
    const int32_t at = regionStart + 1 + 3 * t;
    if (at + 2 > audioEnd) break;
    exact = drive.readsExactly(at);
  }
  if (exact) {  // no position error to hide: the cache does no harm
    measure.exact = true;
    return measure;
  }
  measure.offTarget = true;

  uint32_t fill = kFirstFill;
  while (true) {
    if (!drive.reServes(regionStart, regionStart + probeSpan, fill)) {
      measure.measuredSectors = fill + kProbeSectors;
      break;
    }
    if (fill >= fillLimit) {
      measure.measuredSectors = fill + kProbeSectors;
      measure.uncovered = true;
      break;
    }
    fill = std::min(fill * 2, fillLimit);
  }

  // Each block's overlap must have left the cache before the block is read.
  const auto perGroup = static_cast<uint32_t>(2 * fullNew);
  std::size_t wanted = (measure.measuredSectors + perGroup - 1) / perGroup + 1;
  wanted = std::max<std::size_t>(wanted, 2);
  if (wanted > buffers || measure.uncovered) {
    measure.uncovered = true;
    wanted = buffers;
  }
  measure.groupBlocks = wanted;
  measure.groupStartsStream = measure.measuredSectors > static_cast<uint32_t>(fullNew);
  const auto flush =
      std::min<uint32_t>(measure.measuredSectors + kBlockSectors, static_cast<uint32_t>(length));
  // Three agreeing landings: a drive that seeks for each read gives them by
  // chance once in (2N + 1)^3 for a jitter of N.
  // Their flush lies after them, so that its own reading ahead stays clear.
  const int32_t testFlushFrom = regionStart + 32;
  bool ahead = testFlushFrom + static_cast<int32_t>(flush) <= audioEnd;
  for (int t = 0; t < 3 && ahead; ++t) {
    ahead = drive.servesAhead(regionStart + 2 + 8 * t, testFlushFrom, flush);
  }
  measure.readsAhead = ahead;
  placeFills(measure, site, p);
  // On a short run of audio the probes may lie near the stream's start: what
  // they left cached would serve the head of its first reads, as delivered
  // then. The cache's size in sectors at the run's far end turns it over,
  // unless the stream reads those soon too; a fill then does.
  const int32_t flushFrom = atTheEnd ? audioEnd - static_cast<int32_t>(flush) : audioStart;
  const int32_t flushEnd = flushFrom + static_cast<int32_t>(flush);
  const int32_t readSoon = std::min(site.rangeEnd + static_cast<int32_t>(kBlockSectors),
                                    site.streamStart + clearAhead(measure, p));
  const int32_t readFirst =
      site.streamStart - 1 - (ahead ? static_cast<int32_t>(measure.measuredSectors) : 0);
  if (flushEnd <= readFirst || flushFrom >= readSoon) {
    drive.readRun(flushFrom, flush);
  } else {
    measure.turnOverFirst = true;
  }
  return measure;
}

}  // namespace pelkor
