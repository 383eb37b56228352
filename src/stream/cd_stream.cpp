// The stream's parts put together, and the consumer side: corrected bytes out
// of the queue in stream order, within the recording's length.

#include "stream/cd_stream.h"

#include <algorithm>
#include <cstring>

#include "cd/sizes.h"

namespace pelkor {

CdStream::CdStream(const StreamPlan& plan, SectorReader& reader,
                   std::span<const std::span<uint8_t>> blocks)
    : plan_(plan),
      overlap_(std::min(plan.overlapSectors, kMaxOverlapSectors)),
      reader_(reader),
      queue_(blocks),
      blocks_(reader, plan.leadOutSector, plan.retries),
      matcher_(plan.mismatchLimit),
      tally_(plan.mismatchLimit),
      nextSector_(plan.firstSector),
      sectorsLeft_(std::max(plan.sectors, 0)),
      totalBytes_(static_cast<int32_t>(static_cast<int64_t>(sectorsLeft_) * kSectorBytes)),
      bytesToDeliver_(totalBytes_) {}

int32_t CdStream::take(uint8_t* dest, int32_t count) {
  uint8_t* to = dest;
  return takeSpans(count, [&to](std::span<const uint8_t> bytes) {
    std::memmove(to, bytes.data(), bytes.size());
    to += bytes.size();
  });
}

int32_t CdStream::takeSpans(int32_t count, SpanSink sink) {
  // The range's end, wherever the last block's shift puts the end of its data.
  const auto allowed = static_cast<int32_t>(std::min<int64_t>(count, bytesToDeliver_));
  if (allowed <= 0) return 0;
  const int32_t taken = queue_.takeSpans(allowed, sink);
  bytesToDeliver_ -= taken;
  return taken;
}

bool CdStream::exhausted() const {
  if (ccm_.heldCount() != 0) return false;
  if (bytesToDeliver_ <= 0) return true;
  return sectorsLeft_ <= 0 && queue_.count() == 0 && !readsOnForLength();
}

// A start not anchored lies where the first read landed. On a drive whose
// blocks were seen to land apart that proves nothing by itself; the blocks'
// landings against that first one prove it when they show the drive's
// target right there.
bool CdStream::unanchoredStartProven() const {
  if (tally_.largestShift() == 0) return true;
  const std::optional<int32_t> target = window_.target();
  return target && *target == 0;
}

StreamDamage CdStream::damage() const {
  const CacheMeasure& cache = ccm_.measure();
  StreamDamage damage{blocks_.silenced(),   tally_.inexactBlocks(),    tally_.largestShift(),
                      cache.uncovered,      cache.measuredSectors,     cache.groupBlocks,
                      blocks_.blocksRead(), reader_.sectorsRequested()};
  // Only a stream that has nothing more to give falls short; one stopped
  // early by its consumer does not.
  damage.unsettledStretches = unsettledStretches_;
  const BlockReader::Retries& retries = blocks_.retries();
  damage.rescuedReads = retries.rescued;
  damage.unrescuedReads = retries.unrescued;
  damage.requestsGivenUpWhole = retries.givenUpWhole;
  damage.rescuedBlocks = rescuedBlocks_;
  damage.startCopies = startCopies_;
  damage.startSpread = startSpread_;
  damage.startUnproven = startUnproven_ || (!anchored_ && !unanchoredStartProven());
  damage.startBeyondReach = startBeyondReach_;
  damage.proofSectors = proofSectors_;
  damage.settledStretches = settledStretches_;
  damage.unsettledBlocks = unsettledBlocks_;
  damage.inexactBlocks += unsettledBlocks_;
  damage.earlyEndBytes = earlyEndBytes_;
  damage.lateStartBytes = lateStartBytes_;
  damage.shortFills = shortFills_;
  damage.events = events_;
  damage.events.insert(damage.events.end(), blocks_.events().begin(), blocks_.events().end());
  if (exhausted()) {
    damage.missingBytes = std::max<int64_t>(0, std::min<int64_t>(bytesToDeliver_, totalBytes_));
  }
  return damage;
}

DamageMark CdStream::damageMark() const {
  return {blocks_.silenced().size(), tally_.inexactBlocks(),     tally_.largestShift(),
          blocks_.blocksRead(),      reader_.sectorsRequested(), events_.size(),
          blocks_.events().size()};
}

StreamDamage CdStream::damageAt(const DamageMark& mark) const {
  StreamDamage damage = this->damage();
  damage.silencedSectors.resize(std::min(damage.silencedSectors.size(), mark.silencedSectors));
  damage.inexactBlocks = mark.inexactBlocks;
  damage.largestShift = mark.largestShift;
  damage.blocksRead = mark.blocksRead;
  damage.sectorsRequested = mark.sectorsRequested;
  const std::size_t streamEvents = std::min(events_.size(), mark.streamEvents);
  const std::size_t readEvents = std::min(blocks_.events().size(), mark.readEvents);
  damage.events.assign(events_.begin(),
                       events_.begin() + static_cast<std::ptrdiff_t>(streamEvents));
  damage.events.insert(damage.events.end(), blocks_.events().begin(),
                       blocks_.events().begin() + static_cast<std::ptrdiff_t>(readEvents));
  return damage;
}

}  // namespace pelkor
