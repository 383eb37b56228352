#include "stream/ccm_scheduler.h"

#include <algorithm>

#include "cd/sizes.h"

namespace pelkor {

std::optional<CcmScheduler::PreRead> CcmScheduler::nextPreRead(int32_t sectorsLeft,
                                                               bool streamStart, int32_t firstNew,
                                                               int32_t fullNew) {
  if (on_ && groupBlocks_ == 0 && (!streamStart || measure_.groupStartsStream)) {
    // The group: this block and those after it, up to the group size.
    std::size_t blocks = 1;
    for (int32_t rest = sectorsLeft - firstNew; blocks < measure_.groupBlocks && rest > 0;
         rest -= fullNew) {
      ++blocks;
    }
    if (blocks >= 2) {
      groupBlocks_ = blocks;
      nextPreRead_ = blocks - 1;
      heldCount_ = 0;
    }
  }
  if (groupBlocks_ == 0 || nextPreRead_ == 0) return std::nullopt;
  // Block i of the group, read before all blocks in front of it.
  const std::size_t i = nextPreRead_;
  const int32_t before = firstNew + static_cast<int32_t>(i - 1) * fullNew;
  return PreRead{i, before, static_cast<uint16_t>(std::min(fullNew, sectorsLeft - before))};
}

void CcmScheduler::hold(const PreRead& read, std::size_t slot) {
  held_[read.index] = Held{slot, read.newSectors};
  ++heldCount_;
  --nextPreRead_;
}

bool CcmScheduler::holds(std::size_t slot) const {
  for (std::size_t i = 1; i < groupBlocks_; ++i) {
    if (i > nextPreRead_ && held_[i].slot == slot) return true;
  }
  return false;
}

void CcmScheduler::slotMoved(std::size_t from, std::size_t to) {
  for (std::size_t i = 1; i < groupBlocks_; ++i) {
    if (i > nextPreRead_ && held_[i].slot == from) held_[i].slot = to;
  }
}

void CcmScheduler::release(std::size_t index) {
  held_[index].slot = kSlotCount;  // queued: no longer held
  --heldCount_;
}

void CcmScheduler::endGroup() {
  groupBlocks_ = 0;
  heldCount_ = 0;
}

uint32_t CcmScheduler::outrunSectors(std::size_t blocks, int32_t fullNew) const {
  if (!measure_.groupStartsStream || blocks >= measure_.groupBlocks || measure_.fillLength == 0) {
    return 0;
  }
  return std::min<uint32_t>(
      measure_.fillLength,
      static_cast<uint32_t>(measure_.groupBlocks - blocks) * static_cast<uint32_t>(fullNew));
}

std::pair<uint32_t, uint32_t> CcmScheduler::keptClear(int32_t streamAt) const {
  const uint32_t length = measure_.fillLength;
  if (measure_.fillClearBehind == 0 && measure_.fillClearAhead == 0) return {length, length};
  const int64_t at = int64_t{streamAt} - measure_.fillStart;
  return {static_cast<uint32_t>(std::clamp<int64_t>(at - measure_.fillClearBehind, 0, length)),
          static_cast<uint32_t>(std::clamp<int64_t>(at + measure_.fillClearAhead, 0, length))};
}

uint32_t CcmScheduler::clearFillSectors(int32_t streamAt) const {
  const auto [from, to] = keptClear(streamAt);
  return measure_.fillLength - (to - from);
}

CcmScheduler::FillRun CcmScheduler::nextFillRun(uint32_t count, int32_t streamAt) {
  const uint32_t length = measure_.fillLength;
  if (length == 0) return {measure_.fillStart, 0};
  fillCursor_ %= length;
  const auto [clearFrom, clearTo] = keptClear(streamAt);
  if (fillCursor_ >= clearFrom && fillCursor_ < clearTo) fillCursor_ = clearTo % length;
  if (fillCursor_ >= clearFrom && fillCursor_ < clearTo) return {measure_.fillStart, 0};
  const uint32_t end = fillCursor_ < clearFrom ? clearFrom : length;
  const uint32_t run = std::min({count, end - fillCursor_, uint32_t{kBlockSectors}});
  const FillRun next{measure_.fillStart + static_cast<int32_t>(fillCursor_),
                     static_cast<uint16_t>(run)};
  fillCursor_ += run;
  return next;
}

}  // namespace pelkor
