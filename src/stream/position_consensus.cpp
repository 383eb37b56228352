// Copies: where the content cannot tell how far off target the drive
// landed (the range's first block has nothing before it; a block after
// silence matches its predecessor anywhere), the same sectors are read
// several times from fresh landings and aligned with each other. Their
// landings spread round the drive's target: the centre of their spread
// anchors the start, and against the window of landings the stream has
// seen, a spread that fills it places a block exactly.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cd/sizes.h"
#include "stream/cd_stream.h"
#include "stream/sector_search.h"

namespace pelkor {
namespace {

// Copies are aligned within a sector either way.
constexpr int32_t kCopyReach = static_cast<int32_t>(kSectorBytes - kFrameBytes);
// Copies of a block whose predecessor tells nothing, when nothing placed
// before it does either: as many as anchor the start.
constexpr int kAnchorCopies = static_cast<int>(kBlockSectors) - 2;
// A settling gives up after this many rounds of copies.
constexpr int kMaxSettleRounds = 384;

// Copies read at most to prove where a drive's target lies: enough for a
// drive whose landings spread evenly over 40 samples either way.
constexpr uint32_t kMaxProofCopies = 1024;
// Copies looked back on for a drift: a drive whose landings spread evenly
// widens its window with few of them once it has 24.
constexpr uint32_t kDriftCopies = 24;
// Reads of the range's first block that may land too far from its copies.
constexpr int kOwnLandingRereads = 8;

std::span<const uint8_t> sectorsOf(std::span<const uint8_t> buffer, uint32_t sectors) {
  return buffer.first(std::size_t{sectors} * kSectorBytes);
}

}  // namespace

// Copies go to a buffer that holds nothing queued or held (the reader may
// need its own buffers: READ LONG reads only into the DOS pool); none when
// every buffer is taken.
std::span<uint8_t> CdStream::copyBuffer(std::size_t busySlot) const {
  for (std::size_t slot = queue_.count(); slot < kSlotCount; ++slot) {
    const std::span<uint8_t> buffer = queue_.slot(slot).buffer;
    if (buffer.empty()) break;
    if (slot != busySlot && !ccm_.holds(slot)) return buffer;
  }
  return {};
}

// A cache may hand back what an earlier read delivered: copies then need
// the cache turned over before them to land afresh.
bool CdStream::cacheMayServe() const {
  return ccm_.measure().measuredSectors > 0 || ccm_.measure().readsAhead;
}

bool CdStream::readCopy(std::span<uint8_t> into, int32_t start, uint16_t count, bool turnCache) {
  if (into.size() < kBlockBytes || start < 0 || start + count > plan_.leadOutSector ||
      count > kBlockSectors)
    return false;
  if (turnCache && cacheMayServe()) {
    fillFrom(into, ccm_.measure().measuredSectors + kBlockSectors, start, start + count);
  }
  return reader_.read(start, count, into.first(std::size_t{count} * kSectorBytes)).ok;
}

// The landing of a fresh copy of sector `lba`, against that of `sector`
// (bytes it was delivered with before): how far the copy lies off it.
std::optional<int32_t> CdStream::copyLanding(std::span<uint8_t> copy, const uint8_t* sector,
                                             int32_t lba) {
  if (!readCopy(copy, lba - 1, 3, true)) return std::nullopt;
  const std::optional<int32_t> shift =
      uniqueShift(sector, sectorsOf(copy, 3), static_cast<int32_t>(kSectorBytes), kCopyReach);
  if (!shift) return std::nullopt;
  return -*shift;
}

// Copies of the range's first block's end, sector `reference` with one
// sector either side: copy c starts c sectors before the first copy, so
// that it starts where nothing was delivered before and no cache can serve
// it. Their landings against the first copy's; none when the reference
// sector lies at more than one shift.
LandingWindow CdStream::startCopies(std::span<uint8_t> copy, int32_t reference, uint16_t sectors) {
  LandingWindow copies;
  const int32_t at = static_cast<int32_t>(kSectorBytes);
  if (!readCopy(copy, reference - 1, 3, false) ||
      uniqueShift(copy.data() + at, sectorsOf(copy, 3), at, kCopyReach) != 0) {
    return copies;
  }
  std::memcpy(goodReference_.data(), copy.data() + at, kSectorBytes);
  copies.add(0);
  // The last copy, the one starting `sectors - 3` before, is the block.
  for (uint16_t c = 1; c + 3 < sectors; ++c) {
    const auto count = static_cast<uint16_t>(c + 3);
    if (!readCopy(copy, reference - 1 - c, count, false)) continue;
    const std::optional<int32_t> shift =
        uniqueShift(goodReference_.data(), sectorsOf(copy, count), (c + 1) * at, kCopyReach);
    if (shift) {
      copies.add(-*shift);
    } else {
      ++copies.beyondReach;
    }
  }
  return copies;
}

// More copies of the sectors of `block` (its first sector `first`, its own
// landing `blockLanding` in the frame of `copies`), each from a fresh
// landing, until their landings prove where the drive's target lies or so
// many were read that this drive's cannot be proven. Each round turns the
// cache over once and then copies the block's sectors from its end down, so
// that no copy starts in a sector delivered since: every one lands anew.
void CdStream::copyUntilProven(std::span<uint8_t> copy, std::span<const uint8_t> block,
                               int32_t first, int32_t blockLanding, LandingWindow& copies) {
  // Without the cache measured (the probe measures it on a drive it finds
  // off target), copies of sectors just delivered might come from it,
  // alike: they would prove nothing but the cache.
  if (copy.empty() || !ccm_.measure().offTarget) return;
  const int32_t at = static_cast<int32_t>(kSectorBytes);
  const auto sectors = static_cast<int32_t>(block.size() / kSectorBytes);
  // The sectors copied: three apart, their bytes at one shift only, and
  // their copies on the disc.
  std::vector<int32_t> places;
  for (int32_t k = sectors - 2; k >= 1; k -= 3) {
    if (first + k - 1 < 0 || first + k + 2 > plan_.leadOutSector) continue;
    if (uniqueShift(block.data() + k * at, block, k * at, kCopyReach) == 0) places.push_back(k);
  }
  if (places.empty()) return;
  const uint64_t sectorsBefore = reader_.sectorsRequested();
  uint32_t attempts = 0;
  // Which of the last copies widened the window: landings that go on
  // widening it come from a drive that drifts, not one round a target.
  uint32_t widened = 0;
  auto drifting = [&] {
    return copies.count >= kDriftCopies &&
           static_cast<uint32_t>(std::popcount(widened & ((1u << kDriftCopies) - 1))) >=
               2 * kDriftCopies / 3;
  };
  auto done = [&] {
    return copies.target() || copies.count + copies.beyondReach >= kMaxProofCopies ||
           attempts >= 2 * kMaxProofCopies || drifting() ||
           // Copies that find nothing again and again tell no more by going on.
           (copies.beyondReach >= 64 && copies.beyondReach > copies.count);
  };
  while (!done()) {
    if (cacheMayServe()) {
      // A cache not turned over whole may serve the copies as delivered
      // before, alike: they would prove only the cache.
      const uint32_t shortBefore = shortFills_;
      fillFrom(copy, ccm_.measure().measuredSectors + kBlockSectors, first, first + sectors);
      if (shortFills_ != shortBefore) break;
    }
    for (int32_t k : places) {
      if (done()) break;
      ++attempts;
      if (!readCopy(copy, first + k - 1, 3, false)) continue;
      const std::optional<int32_t> shift =
          uniqueShift(block.data() + k * at, sectorsOf(copy, 3), at, kCopyReach);
      if (shift) {
        const int32_t landing = blockLanding - *shift;
        widened = (widened << 1) | (landing < copies.low || landing > copies.high ? 1u : 0u);
        copies.add(landing);
      } else {
        ++copies.beyondReach;
      }
    }
  }
  proofSectors_ += reader_.sectorsRequested() - sectorsBefore;
}

// The landing of the block in `slot` against the first copy's.
std::optional<int32_t> CdStream::ownLanding(std::size_t slot, uint16_t sectors) const {
  const int32_t at = static_cast<int32_t>(kSectorBytes);
  const std::optional<int32_t> shift =
      uniqueShift(goodReference_.data(), sectorsOf(queue_.slot(slot).buffer, sectors),
                  (sectors - 2) * at, kCopyReach);
  if (!shift) return std::nullopt;
  return -*shift;
}

// The range's first block, with the copies that anchor it; the last copy is
// the block itself. Returns the shift that places the block on the target
// its copies prove, or on the middle of their spread when they cannot (the
// stream then says so); none: its end tells no position, and the block is
// placed as the drive landed.
std::optional<int32_t> CdStream::anchorStart(std::size_t slot, int32_t first, uint16_t sectors) {
  const int32_t firstNew = first + 1;
  const int32_t reference = first + sectors - 2;
  anchored_ = true;
  LandingWindow copies;
  if (sectors >= 3) copies = startCopies(copyBuffer(slot), reference, sectors);
  readBlock(slot, first, sectors, firstNew);
  if (copies.count == 0) return std::nullopt;
  std::optional<int32_t> own = ownLanding(slot, sectors);
  // A block that landed further from the copies than they are searched is
  // read again: placed by nothing, it would shift the whole recording.
  bool reread = false;
  auto readUntilPlaced = [&] {
    for (int again = 0; !own && again < kOwnLandingRereads; ++again) {
      rereadBlock(slot, first, sectors, firstNew);
      reread = true;
      own = ownLanding(slot, sectors);
    }
  };
  auto unplaced = [&] {
    if (reread) clearReread(slot);
    startUnproven_ = true;
    startCopies_ = copies.count;
    startSpread_ = copies.spread();
    startBeyondReach_ = copies.beyondReach + 1;
    return std::nullopt;
  };
  readUntilPlaced();
  if (!own) return unplaced();
  copies.add(*own);
  if (!copies.target()) {
    copyUntilProven(copyBuffer(slot), sectorsOf(queue_.slot(slot).buffer, sectors), first, *own,
                    copies);
    // The last copy left the block's end cached as it landed.
    clearReread(slot);
  }
  // The block's place against its own landing: where the copies prove the
  // target lies, else the middle of their spread, unproven.
  auto centreNow = [&] {
    const std::optional<int32_t> target = copies.target();
    return target ? *target - *own : centreOf(copies.low - *own, copies.high - *own);
  };
  // Before the disc's start no read delivers anything: a block that landed
  // late there lacks the disc's first bytes, and is read again.
  auto lateBytes = [&] {
    const int32_t landing = -centreNow();
    const int64_t recordingStart = int64_t{nextSector_} * kSectorBytes + firstBlockSkip_;
    if (first >= 0 || landing <= 0) return int64_t{0};
    return std::clamp<int64_t>(landing - std::max<int64_t>(recordingStart, 0), 0, landing);
  };
  uint16_t attempt = 0;
  for (; own && attempt < rereadsAllowed(true) && lateBytes() > 0; ++attempt) {
    rereadBlock(slot, first, sectors, firstNew);
    reread = true;
    own = ownLanding(slot, sectors);
    readUntilPlaced();
    if (own) copies.add(*own);
  }
  if (reread) clearReread(slot);
  if (!own) return unplaced();
  lateStartBytes_ = lateBytes();
  const int32_t centre = centreNow();
  startUnproven_ = !copies.target();
  startBeyondReach_ = copies.beyondReach;
  const int32_t blockLanding = -centre;  // in the frame the copies centre on
  window_.add(blockLanding + copies.low - *own);
  window_.add(blockLanding + copies.high - *own);
  window_.count = copies.count;
  goodSector_ = reference;
  goodLanding_ = blockLanding - *own;
  haveGood_ = true;
  startCopies_ = copies.count;
  startSpread_ = copies.spread();
  return centre;
}

// Copies help only on a drive known to land off target, and only where
// the shifts that match lie close enough for its landings to reach.
bool CdStream::settleWanted(const OverlapMatch& match) const {
  const int32_t reach = std::max(2 * std::abs(tally_.largestShift()), window_.spread());
  if (reach == 0) return ccm_.measure().offTarget;
  return match.otherExactDistance <= reach;
}

// Copies of the block's last sector that lies at one shift only, and of the
// last such sector placed before (which finds the frame's window), until
// the window is complete and the copies' landings fill it: the block then
// lies where its copies' lowest landing meets the window's lowest edge.
CdStream::Settling CdStream::settleBlock(std::size_t slot, int32_t first, uint16_t sectors,
                                         uint16_t overlap, OverlapMatch& match) {
  const std::span<const uint8_t> block = sectorsOf(queue_.slot(slot).buffer, sectors);
  const int32_t at = static_cast<int32_t>(kSectorBytes);
  int32_t j = -1;
  for (int32_t k = sectors - 1; k >= 1 && j < 0; --k) {
    if (uniqueShift(block.data() + k * at, block, k * at, kCopyReach) == 0) j = k;
  }
  if (j < 0) return Settling::featureless;
  const uint8_t* sector = block.data() + j * at;
  const std::span<uint8_t> copy = copyBuffer(slot);
  if (copy.empty()) return Settling::failed;
  int32_t low = 0, high = 0;  // the copies' landings against the block's
  uint32_t copies = 0;
  int32_t landing = 0;
  bool proven = false;
  if (!haveGood_) {
    // Nothing was placed before but what tells no position: the copies
    // prove the drive's target, as at an anchored start.
    LandingWindow own;
    for (int c = 0; c < kAnchorCopies; ++c) {
      if (const std::optional<int32_t> l = copyLanding(copy, sector, first + j)) own.add(*l);
    }
    copyUntilProven(copy, block, first, 0, own);
    const std::optional<int32_t> target = own.target();
    proven = target.has_value();
    low = own.low;
    high = own.high;
    copies = own.count;
    landing = -target.value_or(centreOf(low, high));
    window_.add(landing + low);
    window_.add(landing + high);
  } else {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
      if (window_.complete() && high - low >= window_.spread()) break;
      if (!window_.complete()) {
        if (const std::optional<int32_t> l =
                copyLanding(copy, goodReference_.data(), goodSector_)) {
          window_.add(goodLanding_ + *l);
        }
      }
      if (!window_.complete() || high - low < window_.spread()) {
        if (const std::optional<int32_t> l = copyLanding(copy, sector, first + j)) {
          low = std::min(low, *l);
          high = std::max(high, *l);
          ++copies;
        }
      }
    }
    landing = window_.low - low;
  }
  // What the copies left cached must not pass for the next block's overlap.
  if (cacheMayServe() && !copy.empty())
    fillFrom(copy, ccm_.measure().measuredSectors + kBlockSectors);
  const bool pinned =
      haveGood_ ? window_.complete() && high - low == window_.spread() : proven && copies > 0;
  const int32_t shift = landing_ - landing;
  if (!pinned || !matcher_.matchesAt(queue_.slot(slot).buffer, overlap, shift)) {
    return Settling::failed;
  }
  match.shift = static_cast<int16_t>(shift);
  if (!haveGood_) {
    std::memcpy(goodReference_.data(), sector, kSectorBytes);
    goodSector_ = first + j;
    goodLanding_ = landing;
    haveGood_ = true;
  }
  return Settling::settled;
}

}  // namespace pelkor
