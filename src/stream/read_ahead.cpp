// The producer: reads the next block (or, with the cache counter measures, the
// blocks of a group last to first) and queues blocks in stream order once
// they are matched.

#include <algorithm>
#include <cstdlib>

#include "cd/sizes.h"
#include "dos/interrupts.h"
#include "stream/cd_stream.h"

namespace pelkor {

void CdStream::swapSlots(std::size_t a, std::size_t b) {
  std::swap(queue_.slotBuffer[a], queue_.slotBuffer[b]);
  std::swap(queue_.slotSectors[a], queue_.slotSectors[b]);
  std::swap(queue_.slotStart[a], queue_.slotStart[b]);
}

bool CdStream::isPending(std::size_t slot) const {
  for (std::size_t i = 1; i < groupBlocks_; ++i) {
    if (i > nextPreRead_ && pending_[i].slot == slot) return true;
  }
  return false;
}

// The lowest slot from `from` on that has a buffer nobody holds; kSlotCount
// when there is none.
std::size_t CdStream::freeSlotFrom(std::size_t from) const {
  for (std::size_t slot = from; slot < kSlotCount; ++slot) {
    if (queue_.slotBuffer[slot].isNull()) return kSlotCount;
    if (!isPending(slot)) return slot;
  }
  return kSlotCount;
}

// Reads (unless the block is already there), matches and appends one block.
void CdStream::queueBlock(std::size_t slot, uint16_t overlap, uint16_t newSectors,
                          bool alreadyRead) {
  sectorsLeft_ -= newSectors;
  if (!alreadyRead) {
    countSilenceFrom_ = nextSector_;
    readBlock(slot, nextSector_ - overlap, static_cast<uint16_t>(newSectors + overlap));
  }
  const bool streamStart = firstRead_;
  firstRead_ = false;
  nextSector_ += newSectors;
  matchOverlap(slot, overlap);
  queue_.slotSectors[slot] = static_cast<uint16_t>(newSectors + overlap);
  queue_.slotStart[slot] = static_cast<uint16_t>(overlap * kSectorBytes + bestOffset_ +
                                                (streamStart ? firstBlockSkip_ : 0));

  {
    // A consumer must never see a slot swapped but its counts not yet written,
    // nor queueCount raised before the slot is complete.
    [[maybe_unused]] InterruptsDisabled critical;
    const auto head = static_cast<std::size_t>(queue_.queueCount);
    if (slot != head) {
      swapSlots(slot, head);
      // A pre-read block that sat at the head moved with the swap.
      for (std::size_t i = 1; i < groupBlocks_; ++i) {
        if (i > nextPreRead_ && pending_[i].slot == head) pending_[i].slot = slot;
      }
    }
    ++queue_.queueCount;
  }
}

void CdStream::readAhead() {
  std::size_t slot = 0;
  {
    [[maybe_unused]] InterruptsDisabled critical;
    if (sectorsLeft_ <= 0) return;
    if (queue_.queueCount < 0 || queue_.queueCount >= static_cast<int16_t>(kSlotCount)) return;
    slot = freeSlotFrom(static_cast<std::size_t>(queue_.queueCount));
    if (slot >= kSlotCount) return;
  }

  const int32_t p = overlapSectors();
  const int32_t fullNew = static_cast<int32_t>(kBlockSectors) - p;
  const int32_t firstOverlap = firstRead_ ? 0 : p;
  const int32_t firstNew = static_cast<int32_t>(kBlockSectors) - firstOverlap;

  if (settings_.CCM != 0 && groupBlocks_ == 0 && (!firstRead_ || groupStartsStream_)) {
    // The group: this block and those after it, up to the group size.
    std::size_t blocks = 1;
    for (int32_t rest = sectorsLeft_ - firstNew; blocks < groupSize_ && rest > 0; rest -= fullNew) {
      ++blocks;
    }
    if (blocks >= 2) {
      groupBlocks_ = blocks;
      nextPreRead_ = blocks - 1;
      pendingCount_ = 0;
    }
  }

  if (groupBlocks_ > 0 && nextPreRead_ > 0) {
    // Block i of the group, read before all blocks in front of it.
    const std::size_t i = nextPreRead_;
    const int32_t before = firstNew + static_cast<int32_t>(i - 1) * fullNew;
    const auto newSectors = static_cast<uint16_t>(std::min(fullNew, sectorsLeft_ - before));
    std::size_t preReadSlot = freeSlotFrom(slot + 1);
    if (preReadSlot >= kSlotCount) preReadSlot = slot;
    countSilenceFrom_ = nextSector_ + before;
    readBlock(preReadSlot, nextSector_ + before - p, static_cast<uint16_t>(newSectors + p));
    pending_[i] = PreRead{preReadSlot, newSectors};
    ++pendingCount_;
    --nextPreRead_;
    return;
  }

  if (!firstRead_) outrunCache(slot, std::max<std::size_t>(groupBlocks_, 1));
  const auto overlap = static_cast<uint16_t>(firstOverlap);
  const auto newSectors = static_cast<uint16_t>(
      std::min<int32_t>(static_cast<int32_t>(kBlockSectors) - overlap, sectorsLeft_));
  queueBlock(slot, overlap, newSectors, false);

  // The blocks read out of order follow the one just queued; each is matched
  // against its predecessor now that it is known.
  const std::size_t blocks = groupBlocks_;
  for (std::size_t i = 1; i < blocks; ++i) {
    queueBlock(pending_[i].slot, static_cast<uint16_t>(p), pending_[i].newSectors, true);
    pending_[i].slot = kSlotCount;  // queued: no longer held
    --pendingCount_;
  }
  groupBlocks_ = 0;
  pendingCount_ = 0;
}

}  // namespace pelkor
