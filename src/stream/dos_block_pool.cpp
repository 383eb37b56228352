#include "stream/dos_block_pool.h"

#include "cd/sizes.h"
#include "stream/block_queue.h"

namespace pelkor {

DosBlockPool::DosBlockPool(FarMemory& memory, DosHeap& heap, int64_t limitBytes) : heap_(heap) {
  addresses_.reserve(kSlotCount);
  blocks_.reserve(kSlotCount);
  if (heap_.largestFreeBlock() < kBlockBytes) return;
  while (true) {
    // DosHeap blocks start at offset 0 of their own segment: paragraph aligned.
    const std::optional<FarAddress> block = heap_.allocate(kBlockBytes);
    if (!block) break;
    addresses_.push_back(*block);
    blocks_.emplace_back(memory.resolve(*block, kBlockBytes), kBlockBytes);
    if (heap_.largestFreeBlock() < kBlockBytes) break;
    if (blocks_.size() >= kSlotCount) break;
    // 64-bit, so that a huge limit asks for many buffers, not a wrapped few.
    if (static_cast<int64_t>(blocks_.size()) * static_cast<int64_t>(kBlockBytes) >= limitBytes) {
      break;
    }
  }
}

DosBlockPool::~DosBlockPool() {
  for (FarAddress block : addresses_) heap_.release(block);
}

}  // namespace pelkor
