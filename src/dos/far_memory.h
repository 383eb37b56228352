#pragma once
// Real-mode far addresses over host memory. A segment names one mapped host
// region of at most 64 KiB; an address resolves only when the whole span it
// names lies inside that region.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "dos/bytes.h"

namespace pelkor {

struct FarAddress {
  uint16_t offset = 0;
  uint16_t segment = 0;

  bool isNull() const { return offset == 0 && segment == 0; }
  friend bool operator==(const FarAddress&, const FarAddress&) = default;
};

// On the wire: offset word, then segment word.
inline FarAddress getFarAddress(const uint8_t* p) { return {getLe16(p), getLe16(p + 2)}; }
inline void putFarAddress(uint8_t* p, FarAddress a) {
  putLe16(p, a.offset);
  putLe16(p + 2, a.segment);
}

class FarMemory {
 public:
  static constexpr std::size_t kMaxRegionBytes = 65536;

  // Maps a host region at offset 0 of a fresh segment; nullopt when the region
  // is larger than 64 KiB or no segment is free. Segment 0 is never handed out.
  [[nodiscard]] std::optional<uint16_t> map(uint8_t* host, std::size_t bytes);
  void unmap(uint16_t segment);

  // Host pointer for `bytes` bytes at `address`, or nullptr when any of them
  // lies outside the mapped region (or the segment is not mapped).
  [[nodiscard]] uint8_t* resolve(FarAddress address, std::size_t bytes) const;

  // The far address of `bytes` host bytes at `host`, when all of them lie in
  // one mapped region; nullopt otherwise. The inverse of resolve().
  [[nodiscard]] std::optional<FarAddress> addressOf(const uint8_t* host, std::size_t bytes) const;

 private:
  struct Region {
    uint8_t* host;
    std::size_t bytes;
  };
  std::map<uint16_t, Region> regions_;
  // The same regions by where they start in host memory, for addressOf().
  std::multimap<const uint8_t*, uint16_t> byHost_;
  // The region found last: readers ask for the same few buffers again and again.
  mutable uint16_t lastFound_ = 0;
  uint16_t nextSegment_ = 0x1000;
};

}  // namespace pelkor
