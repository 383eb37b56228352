#include "dos/far_memory.h"

#include <functional>
#include <iterator>

namespace pelkor {

std::optional<uint16_t> FarMemory::map(uint8_t* host, std::size_t bytes) {
  if (host == nullptr || bytes == 0 || bytes > kMaxRegionBytes) return std::nullopt;
  // Segments are handed out upwards and wrap around, skipping 0 and live ones.
  for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
    uint16_t segment = nextSegment_;
    nextSegment_ = static_cast<uint16_t>(nextSegment_ + 1);
    if (nextSegment_ == 0) nextSegment_ = 1;
    if (segment == 0 || regions_.count(segment) != 0) continue;
    regions_[segment] = {host, bytes};
    byHost_.emplace(host, segment);
    return segment;
  }
  return std::nullopt;
}

void FarMemory::unmap(uint16_t segment) {
  auto it = regions_.find(segment);
  if (it == regions_.end()) return;
  auto [first, last] = byHost_.equal_range(it->second.host);
  for (auto at = first; at != last; ++at) {
    if (at->second == segment) {
      byHost_.erase(at);
      break;
    }
  }
  regions_.erase(it);
}

uint8_t* FarMemory::resolve(FarAddress address, std::size_t bytes) const {
  auto it = regions_.find(address.segment);
  if (it == regions_.end()) return nullptr;
  const Region& region = it->second;
  if (address.offset > region.bytes || bytes > region.bytes - address.offset) return nullptr;
  return region.host + address.offset;
}

std::optional<FarAddress> FarMemory::addressOf(const uint8_t* host, std::size_t bytes) const {
  auto inside = [&](const Region& region) {
    std::less_equal<const uint8_t*> le;
    return le(region.host, host) && le(host, region.host + region.bytes) &&
           bytes <= static_cast<std::size_t>(region.host + region.bytes - host);
  };
  auto at = [&](uint16_t segment, const Region& region) {
    lastFound_ = segment;
    return FarAddress{static_cast<uint16_t>(host - region.host), segment};
  };
  if (host == nullptr) return std::nullopt;
  if (auto last = regions_.find(lastFound_); last != regions_.end() && inside(last->second)) {
    return at(last->first, last->second);
  }
  // The region that starts nearest below: the one to hold it, unless regions
  // overlap; then every region is tried in the order of its segment.
  if (auto after = byHost_.upper_bound(host); after != byHost_.begin()) {
    const uint16_t segment = std::prev(after)->second;
    if (const Region& region = regions_.at(segment); inside(region)) return at(segment, region);
  }
  for (const auto& [segment, region] : regions_) {
    if (inside(region)) return at(segment, region);
  }
  return std::nullopt;
}

}  // namespace pelkor
