// The producer: reads the next block (or, with the cache counter measures, the
// block after next) and queues blocks in stream order once they are matched.

#include <algorithm>

#include "dos/interrupts.h"
#include "stream/cd_stream.h"

namespace pelkor {

void CdStream::swapSlots(std::size_t a, std::size_t b) {
  std::swap(queue.slotBuffer[a], queue.slotBuffer[b]);
  std::swap(queue.slotSectors[a], queue.slotSectors[b]);
  std::swap(queue.slotStart[a], queue.slotStart[b]);
}

// Reads (unless the block is already there), matches and appends one block.
void CdStream::queueBlock(std::size_t slot, uint16_t overlap, uint16_t newSectors,
                          bool alreadyRead) {
  sectorsLeft -= newSectors;
  if (alreadyRead) {
    ccmSlot = 0;
  } else {
    readBlock(slot, nextSector - overlap, static_cast<uint16_t>(newSectors + overlap));
  }
  firstRead = false;
  nextSector += newSectors;
  matchOverlap(slot, overlap);
  queue.slotSectors[slot] = static_cast<uint16_t>(newSectors + overlap);
  queue.slotStart[slot] = static_cast<uint16_t>(overlap * kSectorBytes + bestOffset);

  {
    // A consumer must never see a slot swapped but its counts not yet written,
    // nor queueCount raised before the slot is complete.
    [[maybe_unused]] InterruptsDisabled critical;
    const auto head = static_cast<std::size_t>(queue.queueCount);
    if (slot != head) {
      swapSlots(slot, head);
      if (ccmSlot != 0 && static_cast<std::size_t>(ccmSlot) == head) {
        ccmSlot = static_cast<int16_t>(slot);  // the pre-read block moved with the swap
      }
    }
    ++queue.queueCount;
  }
}

void CdStream::readAhead() {
  std::size_t slot = 0;
  {
    [[maybe_unused]] InterruptsDisabled critical;
    if (sectorsLeft <= 0) return;
    if (queue.queueCount < 0 || queue.queueCount >= static_cast<int16_t>(kSlotCount)) return;
    slot = static_cast<std::size_t>(queue.queueCount);
    if (queue.slotBuffer[slot].isNull()) return;
    if (ccmSlot != 0 && static_cast<std::size_t>(ccmSlot) == slot) ++slot;
    if (slot >= kSlotCount || queue.slotBuffer[slot].isNull()) return;
  }

  const int32_t p = overlapSectors();
  const int32_t fullNew = static_cast<int32_t>(kBlockSectors) - p;
  if (settings_.CCM != 0 && !firstRead && ccmSlot == 0) {
    // The new sectors of the block after the next one.
    const int32_t ahead = std::max<int32_t>(0, std::min(fullNew, sectorsLeft - fullNew));
    if (ahead > 0) {
      std::size_t preReadSlot = slot;
      if (slot + 1 < kSlotCount && !queue.slotBuffer[slot + 1].isNull()) preReadSlot = slot + 1;
      readBlock(preReadSlot, nextSector + fullNew - p, static_cast<uint16_t>(ahead + p));
      ccmSlot = static_cast<int16_t>(preReadSlot);
      return;
    }
  }

  const auto overlap = static_cast<uint16_t>(firstRead ? 0 : p);
  auto newSectors = static_cast<uint16_t>(
      std::min<int32_t>(static_cast<int32_t>(kBlockSectors) - overlap, sectorsLeft));
  const bool alreadyRead = ccmSlot != 0 && static_cast<std::size_t>(ccmSlot) == slot;
  queueBlock(slot, overlap, newSectors, alreadyRead);

  if (ccmSlot != 0) {
    // The block read out of order follows the one just queued; it is matched
    // against it now that its predecessor is known.
    slot = static_cast<std::size_t>(ccmSlot);
    newSectors = static_cast<uint16_t>(std::min<int32_t>(fullNew, sectorsLeft));
    queueBlock(slot, static_cast<uint16_t>(p), newSectors, true);
  }
}

}  // namespace pelkor
