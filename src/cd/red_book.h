#pragma once
// Red Book addresses: minutes, seconds and frames (sectors) of 1/75 s. The
// count of a Red Book address includes the 2-second lead-in, so LBA (HSG
// sector) 0 is 00:02:00.

#include <cstdint>
#include <cstdio>
#include <string>

namespace pelkor {

inline constexpr int32_t kSectorsPerSecond = 75;
inline constexpr int32_t kSectorsPerMinute = 60 * kSectorsPerSecond;
inline constexpr int32_t kLeadInSectors = 2 * kSectorsPerSecond;

struct RedBookAddress {
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t frame = 0;
};

// The count of an address, lead-in included; fields are taken as they are,
// so 255:255:255 counts beyond any disc.
constexpr int32_t redBookToFrames(uint8_t minute, uint8_t second, uint8_t frame) {
  return int32_t{minute} * kSectorsPerMinute + int32_t{second} * kSectorsPerSecond + frame;
}
constexpr int32_t framesOf(RedBookAddress a) {
  return redBookToFrames(a.minute, a.second, a.frame);
}

// The address of a count (lead-in included); a negative count is 00:00:00.
constexpr RedBookAddress redBookOfCount(int32_t count) {
  if (count < 0) count = 0;
  return {static_cast<uint8_t>(count / kSectorsPerMinute),
          static_cast<uint8_t>(count / kSectorsPerSecond % 60),
          static_cast<uint8_t>(count % kSectorsPerSecond)};
}

// A Red Book count and the LBA (HSG sector) it names: the only place the
// lead-in is added or taken off.
constexpr int32_t lbaOfCount(int32_t count) { return count - kLeadInSectors; }
constexpr int32_t countOfLba(int32_t lba) { return lba + kLeadInSectors; }

constexpr RedBookAddress redBookOfLba(int32_t lba) { return redBookOfCount(countOfLba(lba)); }

// "mm:ss:ff" of a length or a position in sectors (no lead-in), as CUE
// sheets write them; minutes may pass 99.
inline std::string redBookText(int32_t sectors) {
  if (sectors < 0) sectors = 0;
  char text[24];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(sectors / kSectorsPerMinute),
                static_cast<int>(sectors / kSectorsPerSecond % 60),
                static_cast<int>(sectors % kSectorsPerSecond));
  return text;
}

}  // namespace pelkor
