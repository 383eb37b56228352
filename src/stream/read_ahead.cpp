// The producer: reads the next block (or, with the cache counter measures, the
// blocks of a group last to first) and queues blocks in stream order once
// they are matched.

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
  if (turnOverPending_) {
    turnOverPending_ = false;
    fillFrom(queue_.slot(slot).buffer, ccm_.measure().measuredSectors + kBlockSectors, start,
             start + sectors);
  }
  if (ccm_.measure().readsAhead) {
    fillFrom(queue_.slot(slot).buffer, ccm_.measure().measuredSectors + kBlockSectors, start,
             start + sectors);
  }
  // The range's first block always finds its unreadable sectors: there is
  // nothing before it that a silent block could stand for.
  blocks_.read(queue_.slot(slot).buffer, start, sectors, plan_.actOnReadErrors || firstRead_,
               firstNew);
}

// Reads a block again from a fresh landing: a cache that may serve its
// sectors as delivered before is turned over first (readBlock does that
// for a drive that reads ahead).
void CdStream::rereadBlock(std::size_t slot, int32_t start, uint16_t sectors, int32_t firstNew) {
  if (!ccm_.measure().readsAhead && cacheMayServe()) {
    fillFrom(queue_.slot(slot).buffer, ccm_.measure().measuredSectors + kBlockSectors, start,
             start + sectors);
  }
  readBlock(slot, start, sectors, firstNew);
}

// A block read again leaves its end cached as that read delivered it: when
// the block that overlaps it is still to be read, it would start in those
// sectors and its own landing would go unseen, so the cache is turned over
// before the next read (a drive that reads ahead has it turned over before
// every read anyway).
void CdStream::clearReread(std::size_t slot) {
  if (ccm_.measure().readsAhead || !cacheMayServe()) return;
  // While a held block is queued it still counts as held.
  const bool successorRead = ccm_.heldCount() > (ccm_.holds(slot) ? 1u : 0u);
  if (!successorRead) turnOverPending_ = true;
}

// Reads (unless the block is already there), matches and appends one block.
// On a drive that lands off target the range's first block is read with a
// lead sector and placed by the copies that anchor the start.
void CdStream::queueBlock(std::size_t slot, uint16_t overlap, uint16_t newSectors,
                          bool alreadyRead) {
  sectorsLeft_ -= newSectors;
  const int32_t first = nextSector_ - overlap;
  const auto sectors = static_cast<uint16_t>(newSectors + overlap);
  const std::span<const uint8_t> buffer = queue_.slot(slot).buffer;
  const bool streamStart = firstRead_;
  std::optional<int32_t> anchor;
  if (!alreadyRead && streamStart && anchorWanted_) {
    anchor = anchorStart(slot, first, sectors);
  } else if (!alreadyRead) {
    readBlock(slot, first, sectors, nextSector_);
  }
  firstRead_ = false;
  nextSector_ += newSectors;
  // The first block has nothing before it to be matched with.
  OverlapMatch match = matcher_.search(buffer, streamStart ? 0 : overlap, landing_);
  Settling settling = Settling::none;
  if (!streamStart) match = placeBlock(slot, first, sectors, overlap, match, settling);
  keepGoodReference(match, first, overlap);
  matcher_.keep(buffer, sectors);
  tally_.add(match);
  if (match.searched && match.mismatches != 0) {
    events_.push_back({first + overlap, DamageKind::inexactBlock});
  }
  trackLanding(match, settling, first + overlap);
  const int32_t shift = streamStart ? anchor.value_or(0) : match.shift;
  if (streamStart) landing_ = -shift;
  const std::size_t head = queue_.count();
  const auto start =
      static_cast<uint16_t>(overlap * kSectorBytes + shift + (streamStart ? firstBlockSkip_ : 0));
  queue_.append(slot, sectors, start);
  queuedBytes_ += std::max<int64_t>(0, int64_t{sectors} * int64_t{kSectorBytes} - start);
  // A pre-read block that sat at the head moved with the swap.
  if (slot != head) ccm_.slotMoved(head, slot);
}

// A block without an exact match, or one that ends at the lead-out having
// landed early, is read again (from a fresh landing) up to the retries; one
// whose overlap matched at several shifts too close to tell apart is
// settled by copies.
OverlapMatch CdStream::placeBlock(std::size_t slot, int32_t first, uint16_t sectors,
                                  uint16_t overlap, OverlapMatch match, Settling& settling) {
  const std::span<uint8_t> buffer = queue_.slot(slot).buffer;
  const bool inexact = match.searched && !match.exact();
  uint16_t attempt = 0;
  for (; attempt < rereadsAllowed(earlyEndBytes(match, first, sectors) > 0) &&
         wantsReread(match, first, sectors);
       ++attempt) {
    rereadBlock(slot, first, sectors, first + overlap);
    match = matcher_.search(buffer, overlap, landing_);
  }
  if (attempt > 0) clearReread(slot);
  if (inexact && match.exact()) {
    ++rescuedBlocks_;
    events_.push_back({first + overlap, DamageKind::rescuedBlock});
  }
  earlyEndBytes_ = std::max(earlyEndBytes_, earlyEndBytes(match, first, sectors));
  if (match.ambiguous && settleWanted(match)) {
    settling = settleBlock(slot, first, sectors, overlap, match);
  }
  return match;
}

// A block at the disc's edge that landed off it costs the recording its
// first or last bytes, and each read again costs one block: it is read
// again more often than the retries allow a block without a match (none
// when they allow none).
uint16_t CdStream::rereadsAllowed(bool atTheDiscsEdge) const {
  constexpr uint16_t kEdgeRereads = 20;
  if (!atTheDiscsEdge || plan_.retries == 0) return plan_.retries;
  return std::max(plan_.retries, kEdgeRereads);
}

bool CdStream::wantsReread(const OverlapMatch& match, int32_t first, uint16_t sectors) const {
  if (earlyEndBytes(match, first, sectors) > 0) return true;
  if (!match.searched || match.exact()) return false;
  // Silence put in for unreadable sectors explains the mismatch: another
  // read would only try them again.
  for (int32_t lba : blocks_.silenced()) {
    if (lba >= first && lba < first + sectors) return false;
  }
  return true;
}

// A read that ends at the lead-out and lands early delivers the disc's last
// bytes short: past the lead-out there is nothing more to read, and silence
// would take their place in the recording.
int64_t CdStream::earlyEndBytes(const OverlapMatch& match, int32_t first, uint16_t sectors) const {
  const int32_t leadOut = plan_.leadOutSector;
  if (!match.found() || first >= leadOut || first + sectors < leadOut) return 0;
  const int32_t landing = landing_ - match.shift;
  if (landing >= 0) return 0;
  const int64_t recordingEnd = int64_t{plan_.firstSector} * kSectorBytes +
                               int64_t{plan_.sampleOffset} * kFrameBytes + totalBytes_;
  const int64_t dataEnd = int64_t{leadOut} * kSectorBytes + landing;
  return std::clamp<int64_t>(recordingEnd - dataEnd, 0, -int64_t{landing});
}

// A sector found at one shift only is where copies can find the stream's
// frame again after a stretch that tells no position; each such match is a
// landing seen.
void CdStream::keepGoodReference(const OverlapMatch& match, int32_t first, uint16_t overlap) {
  if (!match.exact() || match.ambiguous) return;
  std::memcpy(goodReference_.data(), matcher_.reference().data(), kSectorBytes);
  goodSector_ = first + overlap - 1;
  goodLanding_ = landing_;
  haveGood_ = true;
  window_.add(landing_ - match.shift);
}

// Where the content cannot tell the shift, the drive is taken to have
// landed on target; that holds only where the shifts that match lie further
// apart than the drive's position errors spread. What copies settled needs
// no such trust.
void CdStream::trackLanding(const OverlapMatch& match, Settling settling, int32_t firstNew) {
  if (!match.searched) {
    landing_ = 0;
    return;
  }
  if (match.found()) landing_ -= match.shift;
  switch (settling) {
    case Settling::settled:
      unsettled_ = false;
      ++settledStretches_;
      events_.push_back({firstNew, DamageKind::settledStretch});
      return;
    case Settling::failed:
      unsettled_ = false;
      ++unsettledBlocks_;
      events_.push_back({firstNew, DamageKind::unplacedBlock});
      return;
    case Settling::featureless: unsettled_ = true; return;
    case Settling::none: break;
  }
  if (match.ambiguous) {
    unsettled_ = match.otherExactDistance <= 2 * std::abs(tally_.largestShift());
  } else if (unsettled_) {
    unsettled_ = false;
    ++unsettledStretches_;
    events_.push_back({firstNew, DamageKind::unsettledStretch});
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
  if (!groupLeavesCopyBuffer(slot)) return;

  const int32_t p = overlap_;
  const int32_t fullNew = static_cast<int32_t>(kBlockSectors) - p;
  // The anchored first block reads one sector before the range, room for
  // a drive that landed late.
  const int32_t firstOverlap = firstRead_ ? (anchorWanted_ ? 1 : 0) : p;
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

// Copies that settle a block of the group need a buffer nobody holds while
// the group is queued: a group starts only when one is left beside its
// blocks, unless the pool could never hold both.
bool CdStream::groupLeavesCopyBuffer(std::size_t slot) const {
  const std::size_t group = ccm_.measure().groupBlocks;
  if (ccm_.groupBlocks() != 0 || group < 2 || !cacheMayServe()) return true;
  std::size_t free = 0;
  std::size_t buffers = 0;
  for (std::size_t s = 0; s < kSlotCount && !queue_.slot(s).buffer.empty(); ++s) {
    ++buffers;
    if (s >= slot && !ccm_.holds(s)) ++free;
  }
  return free > group || buffers <= group + 1;
}

// A group shorter than the others (the range's last) comes sooner after the
// block whose end it overlaps: other sectors make up for the missing blocks.
void CdStream::outrunCache(std::size_t slot, std::size_t groupBlocks) {
  fillFrom(queue_.slot(slot).buffer,
           ccm_.outrunSectors(groupBlocks, static_cast<int32_t>(kBlockSectors) - overlap_));
}

// Reads `fill` sectors of the fill region into `buffer`, passing over runs
// that touch [avoidFirst, avoidEnd) or read ahead into it: on a short disc
// the region may hold the sectors about to be read, and a cache would then
// serve those as the fill delivered them. A fill that finds too few
// sectors clear is counted.
void CdStream::fillFrom(std::span<uint8_t> buffer, uint32_t fill, int32_t avoidFirst,
                        int32_t avoidEnd) {
  const auto ahead =
      ccm_.measure().readsAhead ? static_cast<int32_t>(ccm_.measure().measuredSectors) : 0;
  // Once round the clear sectors at most: a sector delivered twice in one
  // fill turns the cache over by one sector only.
  const uint32_t clear = ccm_.clearFillSectors(nextSector_);
  uint32_t passed = 0;
  uint32_t done = 0;
  while (done < fill && done + passed < clear) {
    const CcmScheduler::FillRun run =
        ccm_.nextFillRun(std::min(fill - done, clear - done - passed), nextSector_);
    if (run.sectors == 0) break;
    // A drive that reads ahead caches up to its cache's size after a run.
    if (run.first < avoidEnd && run.first + run.sectors + ahead > avoidFirst) {
      passed += run.sectors;
      continue;
    }
    (void)reader_.read(run.first, run.sectors,
                       buffer.first(std::size_t{run.sectors} * kSectorBytes));
    done += run.sectors;
  }
  if (done < fill) ++shortFills_;
}

}  // namespace pelkor
