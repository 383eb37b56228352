#pragma once
// The stream's block buffers on the DOS heap, where READ LONG can name them
// by a far address; released with the pool.

#include <cstdint>
#include <span>
#include <vector>

#include "dos/dos_heap.h"
#include "dos/far_memory.h"

namespace pelkor {

class DosBlockPool {
 public:
  // Blocks of kBlockBytes while the heap has room for one, up to kSlotCount
  // and until they reach `limitBytes` (at least one is asked for).
  DosBlockPool(FarMemory& memory, DosHeap& heap, int64_t limitBytes);
  ~DosBlockPool();
  DosBlockPool(const DosBlockPool&) = delete;
  DosBlockPool& operator=(const DosBlockPool&) = delete;

  std::span<const std::span<uint8_t>> blocks() const { return blocks_; }
  std::size_t size() const { return blocks_.size(); }

 private:
  DosHeap& heap_;
  std::vector<FarAddress> addresses_;
  std::vector<std::span<uint8_t>> blocks_;
};

}  // namespace pelkor
