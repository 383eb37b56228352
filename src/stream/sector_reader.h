#pragma once
// Where the stream's sectors come from. The stream knows nothing of the
// command set behind a reader (READ LONG through the CD-ROM driver, MMC
// commands, an image): it asks for runs of raw sectors and is told what
// arrived.

#include <cstdint>
#include <span>
#include <vector>

namespace pelkor {

// What one read delivered.
struct SectorRead {
  // Every sector of the run arrived. When false, the buffer may hold anything.
  bool ok = true;
  // The sectors of the run the reader knows it could not read, as indexes
  // from the run's first sector, when it can tell (empty: it cannot, and the
  // stream finds them itself). Meaningful only when !ok.
  std::vector<uint16_t> unreadable;
  // The drive took the request and failed on the disc (a read fault, a
  // medium error): it reads raw sectors, these do not read. False also when
  // the reader cannot tell. Meaningful only when !ok.
  bool mediumError = false;

  static SectorRead success() { return {}; }
  static SectorRead failure() { return {false, {}, false}; }
};

class SectorReader {
 public:
  virtual ~SectorReader() = default;

  // Reads `count` raw 2352-byte sectors from HSG sector `first` into `into`,
  // which holds exactly count * 2352 bytes.
  [[nodiscard]] virtual SectorRead read(int32_t first, uint16_t count, std::span<uint8_t> into) = 0;

  // Sectors asked of the drive so far, failed requests included.
  virtual uint64_t sectorsRequested() const = 0;
};

}  // namespace pelkor
