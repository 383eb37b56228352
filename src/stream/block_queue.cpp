#include "stream/block_queue.h"

#include <algorithm>
#include <utility>

#include "cd/sizes.h"

namespace pelkor {

BlockQueue::BlockQueue(std::span<const std::span<uint8_t>> buffers) {
  for (std::span<uint8_t> buffer : buffers) {
    if (buffers_ >= kSlotCount) break;
    slots_[buffers_++].buffer = buffer;
  }
}

void BlockQueue::addSpares(std::span<const std::span<uint8_t>> spares) {
  for (std::span<uint8_t> spare : spares) {
    if (spareCount_ + lentCount_ >= kSpareCount) break;
    spares_[spareCount_++] = spare;
  }
}

void BlockQueue::releaseSpans() {
  while (lentCount_ > 0) spares_[spareCount_++] = lent_[--lentCount_];
  exposed_ = false;
}

void BlockQueue::append(std::size_t index, uint16_t sectors, uint16_t start) {
  slots_[index].sectors = sectors;
  slots_[index].start = start;
  if (index != count_) std::swap(slots_[index], slots_[count_]);
  ++count_;
}

int32_t BlockQueue::takeSpans(int32_t count, SpanSink sink) {
  int32_t remaining = count;
  while (remaining > 0 && count_ > 0) {
    BlockSlot& head = slots_[0];
    if (readOffset_ == 0) readOffset_ = head.start;
    // The end of the block's data, wherever its shift put its start.
    const uint32_t dataEnd = head.sectors * static_cast<uint32_t>(kSectorBytes);
    // A final block found shifted past its own end delivers nothing.
    const uint32_t available = dataEnd > readOffset_ ? dataEnd - readOffset_ : 0;
    const uint32_t chunk = std::min(available, static_cast<uint32_t>(remaining));
    if (chunk > 0) {
      if (head.buffer.size() < std::size_t{readOffset_} + chunk) break;
      sink(std::span<const uint8_t>(head.buffer.subspan(readOffset_, chunk)));
      readOffset_ = static_cast<uint16_t>(readOffset_ + chunk);
      remaining -= static_cast<int32_t>(chunk);
    }
    if (readOffset_ >= dataEnd) {
      BlockSlot usedUp = head;
      if (spareCount_ > 0) {
        lent_[lentCount_++] = usedUp.buffer;
        usedUp.buffer = spares_[--spareCount_];
      } else {
        exposed_ = true;
      }
      --count_;
      std::move(slots_.begin() + 1, slots_.begin() + static_cast<std::ptrdiff_t>(count_) + 1,
                slots_.begin());
      slots_[count_] = usedUp;
      readOffset_ = 0;
    }
  }
  return count > 0 ? count - remaining : 0;
}

}  // namespace pelkor
