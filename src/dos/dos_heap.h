#pragma once
// The DOS memory arena: a bounded allocator whose blocks each start at offset 0
// of their own segment, so every block is paragraph aligned.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "dos/far_memory.h"

namespace pelkor {

class DosHeap {
 public:
  // Large enough that RECORDBUFFER, not memory, bounds the stream's pool.
  static constexpr std::size_t kDefaultCapacityBytes = 16 * 1024 * 1024;

  explicit DosHeap(FarMemory& memory, std::size_t capacityBytes = kDefaultCapacityBytes);
  ~DosHeap();
  DosHeap(const DosHeap&) = delete;
  DosHeap& operator=(const DosHeap&) = delete;

  // A zero-filled block of `bytes` (1 to 65536) at offset 0 of a new segment;
  // nullopt when the heap cannot supply it.
  [[nodiscard]] std::optional<FarAddress> allocate(std::size_t bytes);
  // False when `block` is not the start of a live block.
  bool release(FarAddress block);
  // The bytes still free, as DOS reports its largest free block; one block
  // is still at most 64 KiB, since a segment spans no more.
  std::size_t largestFreeBlock() const;

  std::size_t capacityBytes() const { return capacity_; }
  std::size_t usedBytes() const { return used_; }
  std::size_t liveBlocks() const { return blocks_.size(); }

 private:
  FarMemory& memory_;
  std::size_t capacity_;
  std::size_t used_ = 0;  // in whole paragraphs, as DOS counts
  std::map<uint16_t, std::pair<std::unique_ptr<uint8_t[]>, std::size_t>> blocks_;
};

}  // namespace pelkor
