// The producer: reads the next block (or, with the cache counter measures, the
// blocks of a group last to first) and queues blocks in stream order once
// they are matched.

#include <algorithm>

#include "cd/sizes.h"
#include "stream/cd_stream.h"

namespace pelkor {

// The lowest slot from `from` on that has a buffer nobody holds; kSlotCount
// when there is none.
std::size_t CdStream::freeSlotFrom(std::size_t from) const {
  for (std::size_t slot = from; slot < kSlotCount; ++slot) {
    if (queue_.slot(slot).buffer.empty()) return kSlotCount;
    if (!ccm_.holds(slot)) return slot;
  }
  return kSlotCount;
}

void CdStream::readBlock(std::size_t slot, int32_t start, uint16_t sectors, int32_t firstNew) {
  if (ccm_.measure().readsAhead) fillFrom(slot, ccm_.measure().measuredSectors + kBlockSectors);
  // The range's first block always finds its unreadable sectors: there is
  // nothing before it that a silent block could stand for.
  blocks_.read(queue_.slot(slot).buffer, start, sectors, plan_.actOnReadErrors || firstRead_,
               firstNew);
}

// Reads (unless the block is already there), matches and appends one block.
void CdStream::queueBlock(std::size_t slot, uint16_t overlap, uint16_t newSectors,
                          bool alreadyRead) {
  sectorsLeft_ -= newSectors;
  if (!alreadyRead) {
    readBlock(slot, nextSector_ - overlap, static_cast<uint16_t>(newSectors + overlap),
              nextSector_);
  }
  const bool streamStart = firstRead_;
  firstRead_ = false;
  nextSector_ += newSectors;
  const auto sectors = static_cast<uint16_t>(newSectors + overlap);
  const OverlapMatch match = matcher_.match(queue_.slot(slot).buffer, overlap, sectors, landing_);
  tally_.add(match);
  trackLanding(match);
  const std::size_t head = queue_.count();
  const auto start = static_cast<uint16_t>(overlap * kSectorBytes + match.shift +
                                           (streamStart ? firstBlockSkip_ : 0));
  queue_.append(slot, sectors, start);
  queuedBytes_ += std::max<int64_t>(0, int64_t{sectors} * int64_t{kSectorBytes} - start);
  // A pre-read block that sat at the head moved with the swap.
  if (slot != head) ccm_.slotMoved(head, slot);
}

// Where the content cannot tell the shift, the drive is taken to have
// landed on target; that holds only where the shifts that match lie further
// apart than the drive's position errors spread.
void CdStream::trackLanding(const OverlapMatch& match) {
  if (!match.searched) {
    landing_ = 0;
    return;
  }
  if (match.found()) landing_ -= match.shift;
  if (match.ambiguous) {
    unsettled_ = match.otherExactDistance <= 2 * std::abs(tally_.largestShift());
  } else if (unsettled_) {
    unsettled_ = false;
    ++unsettledStretches_;
  }
}

// Shifts the alignment absorbed leave the range's sectors short of the
// recording's length: the stream reads on past the range's end (silence
// past the lead-out) until the queued blocks hold it all.
bool CdStream::readsOnForLength() const {
  // Each read past the end makes up for all but the last block's own shift.
  constexpr int kMaxLengthReads = 4;
  if (firstRead_ || sectorsLeft_ > 0 || ccm_.heldCount() != 0) return false;
  return queuedBytes_ < totalBytes_ && lengthReads_ < kMaxLengthReads;
}

void CdStream::readOnForLength() {
  if (!readsOnForLength()) return;
  ++lengthReads_;
  const int64_t missing = totalBytes_ - queuedBytes_;
  sectorsLeft_ = static_cast<int32_t>((missing + kSectorBytes - 1) / kSectorBytes);
}

void CdStream::readAhead() {
  readOnForLength();
  if (sectorsLeft_ <= 0 || queue_.full()) return;
  const std::size_t slot = freeSlotFrom(queue_.count());
  if (slot >= kSlotCount) return;

  const int32_t p = overlap_;
  const int32_t fullNew = static_cast<int32_t>(kBlockSectors) - p;
  const int32_t firstOverlap = firstRead_ ? 0 : p;
  const int32_t firstNew = static_cast<int32_t>(kBlockSectors) - firstOverlap;

  if (const std::optional<CcmScheduler::PreRead> preRead =
          ccm_.nextPreRead(sectorsLeft_, firstRead_, firstNew, fullNew)) {
    std::size_t preReadSlot = freeSlotFrom(slot + 1);
    if (preReadSlot >= kSlotCount) preReadSlot = slot;
    const int32_t firstNewSector = nextSector_ + preRead->newSectorsBefore;
    readBlock(preReadSlot, firstNewSector - p, static_cast<uint16_t>(preRead->newSectors + p),
              firstNewSector);
    ccm_.hold(*preRead, preReadSlot);
    return;
  }

  if (!firstRead_) outrunCache(slot, std::max<std::size_t>(ccm_.groupBlocks(), 1));
  const auto overlap = static_cast<uint16_t>(firstOverlap);
  const auto newSectors = static_cast<uint16_t>(
      std::min<int32_t>(static_cast<int32_t>(kBlockSectors) - overlap, sectorsLeft_));
  queueBlock(slot, overlap, newSectors, false);

  // The blocks read out of order follow the one just queued; each is matched
  // against its predecessor now that it is known.
  const std::size_t blocks = ccm_.groupBlocks();
  for (std::size_t i = 1; i < blocks; ++i) {
    const CcmScheduler::Held held = ccm_.held(i);
    queueBlock(held.slot, static_cast<uint16_t>(p), held.newSectors, true);
    ccm_.release(i);
  }
  ccm_.endGroup();
}

// A group shorter than the others (the range's last) comes sooner after the
// block whose end it overlaps: other sectors make up for the missing blocks.
void CdStream::outrunCache(std::size_t slot, std::size_t groupBlocks) {
  fillFrom(slot, ccm_.outrunSectors(groupBlocks, static_cast<int32_t>(kBlockSectors) - overlap_));
}

// Reads `fill` sectors of the fill region into the slot's buffer.
void CdStream::fillFrom(std::size_t slot, uint32_t fill) {
  const std::span<uint8_t> buffer = queue_.slot(slot).buffer;
  for (uint32_t done = 0; done < fill;) {
    const CcmScheduler::FillRun run = ccm_.nextFillRun(fill - done);
    if (run.sectors == 0) break;
    (void)reader_.read(run.first, run.sectors,
                       buffer.first(std::size_t{run.sectors} * kSectorBytes));
    done += run.sectors;
  }
}

}  // namespace pelkor
