#include "dos/dos_heap.h"

namespace pelkor {
namespace {

constexpr std::size_t kParagraphBytes = 16;

std::size_t paragraphs(std::size_t bytes) {
  return (bytes + kParagraphBytes - 1) / kParagraphBytes * kParagraphBytes;
}

}  // namespace

DosHeap::DosHeap(FarMemory& memory, std::size_t capacityBytes)
    : memory_(memory), capacity_(capacityBytes) {}

DosHeap::~DosHeap() {
  for (auto& [segment, block] : blocks_) memory_.unmap(segment);
}

std::optional<FarAddress> DosHeap::allocate(std::size_t bytes) {
  if (bytes == 0 || bytes > FarMemory::kMaxRegionBytes) return std::nullopt;
  std::size_t cost = paragraphs(bytes);
  if (cost > capacity_ - used_) return std::nullopt;
  auto storage = std::make_unique<uint8_t[]>(bytes);  // value-initialised: zeros
  std::optional<uint16_t> segment = memory_.map(storage.get(), bytes);
  if (!segment) return std::nullopt;
  used_ += cost;
  blocks_[*segment] = {std::move(storage), cost};
  return FarAddress{0, *segment};
}

bool DosHeap::release(FarAddress block) {
  if (block.offset != 0) return false;
  auto it = blocks_.find(block.segment);
  if (it == blocks_.end()) return false;
  used_ -= it->second.second;
  memory_.unmap(block.segment);
  blocks_.erase(it);
  return true;
}

std::size_t DosHeap::largestFreeBlock() const { return capacity_ - used_; }

}  // namespace pelkor
