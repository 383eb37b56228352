// Opening the stream: the buffers, the raw-read test, the sample offset and
// the cache probe.

#include <algorithm>

#include "cd/sizes.h"
#include "stream/cache_probe.h"
#include "stream/cd_stream.h"

namespace pelkor {
namespace {

// Fewer buffers than this cannot hold a block, its successor and one being read.
constexpr std::size_t kMinimumBuffers = 3;
// Below this CCM has no spare slot for the block read out of order.
constexpr std::size_t kCcmBuffers = 4;

}  // namespace

StreamSetup CdStream::setup() {
  StreamSetup report;
  report.buffers = queue_.bufferCount();
  if (report.buffers < kMinimumBuffers) {
    report.memoryError = true;
    return report;
  }
  report.ccmOffForLowBuffers = plan_.ccm && report.buffers < kCcmBuffers;
  report.overlapLimited = plan_.overlapLimited;
  if (!testRawRead()) {
    report.rawReadsRefused = true;
    return report;
  }
  applySampleOffset();
  if (plan_.ccm && !report.ccmOffForLowBuffers) {
    const CacheMeasure measure =
        measureCache(reader_, queue_.slot(1).buffer,
                     {plan_.audioStart, plan_.audioEnd, nextSector_, nextSector_ + sectorsLeft_ + 1,
                      queue_.bufferCount(), overlap_});
    if (!measure.exact || !plan_.ccmOnlyWhenInexact) ccm_ = CcmScheduler(measure);
    // What the probes left cached would serve the head of the stream's
    // first reads as delivered then.
    if (ccm_.measure().turnOverFirst) {
      fillFrom(queue_.slot(1).buffer, ccm_.measure().measuredSectors + kBlockSectors);
    }
    report.measuredCacheSectors = ccm_.measure().measuredSectors;
    report.cacheUncovered = ccm_.measure().uncovered;
    // A drive that lands off target ends the range off target too: one more
    // sector, read with the range's last group, makes up for the shifts the
    // alignment absorbs without a read of its own past the end.
    if (ccm_.measure().offTarget && sectorsLeft_ > 0) ++sectorsLeft_;
    anchorWanted_ = ccm_.measure().offTarget;
  }
  return report;
}

// A bad sector must not pass for a drive without raw reads: other sectors of
// the first track are tried, then sectors across the rest of the audio run
// (a first track that is wholly unreadable). When none reads, a drive that
// failed on the disc itself still reads raw: the rip records silence.
bool CdStream::testRawRead() {
  const std::span<uint8_t> into = queue_.slot(0).buffer.first(kSectorBytes);
  bool mediumError = false;
  auto reads = [&](int32_t sector) {
    const SectorRead read = reader_.read(sector, 1, into);
    mediumError = mediumError || (!read.ok && read.mediumError);
    return read.ok;
  };
  const int32_t length = std::max(plan_.firstTrackSectors, 1);
  const int32_t candidates[] = {length - 1,       0,          length / 2, length / 4,
                                (3 * length) / 4, length - 28};
  int tried = 0;
  for (int32_t at : candidates) {
    if (at < 0 || at >= length) continue;
    if (reads(plan_.firstSector + at)) return true;
    if (++tried >= 5) break;
  }
  // The middles of five equal parts of the audio run, outside the first track.
  const int64_t run = int64_t{plan_.audioEnd} - plan_.audioStart;
  for (int part = 0; part < 5 && run > 0; ++part) {
    const auto sector = static_cast<int32_t>(plan_.audioStart + (2 * part + 1) * run / 10);
    if (sector >= plan_.firstSector && sector < plan_.firstSector + length) continue;
    if (reads(sector)) return true;
  }
  return mediumError;
}

// The recording's bytes start 4 x offset bytes after the range's start: whole
// sectors move the reads, the rest is skipped in the first block, and one
// more sector then covers the range's end.
void CdStream::applySampleOffset() {
  const int64_t shift = int64_t{plan_.sampleOffset} * static_cast<int64_t>(kFrameBytes);
  const int64_t sectorBytes = static_cast<int64_t>(kSectorBytes);
  int64_t sectors = shift / sectorBytes;
  int64_t rest = shift % sectorBytes;
  if (rest < 0) {
    rest += sectorBytes;
    --sectors;
  }
  nextSector_ += static_cast<int32_t>(sectors);
  firstBlockSkip_ = static_cast<uint16_t>(rest);
  if (rest != 0 && sectorsLeft_ > 0) ++sectorsLeft_;
}

}  // namespace pelkor
