#pragma once
// Sectors through the CD-ROM device driver's READ LONG request, sent on the
// selected drive's request path (MSCDEX or a direct driver call).

#include <cstdint>

#include "cdrom/cd_device.h"
#include "dos/dos_services.h"
#include "stream/sector_reader.h"

namespace pelkor {

class ReadLongReader : public SectorReader {
 public:
  // `subunit` is the drive's subunit, as the requests carry it.
  ReadLongReader(DosServices& dos, CdDevice& device, uint8_t subunit);
  ~ReadLongReader() override;
  ReadLongReader(const ReadLongReader&) = delete;
  ReadLongReader& operator=(const ReadLongReader&) = delete;

  // `into` must lie in far memory (a block of the DOS heap, or a region
  // mapped for the purpose): READ LONG names its transfer area by a far
  // address. A buffer outside far memory fails without a request.
  [[nodiscard]] SectorRead read(int32_t first, uint16_t count, std::span<uint8_t> into) override;
  uint64_t sectorsRequested() const override { return sectorsRequested_; }

  // READ LONG PREFETCH: the drive is asked to fetch the sectors without
  // transferring them; true when it accepts.
  [[nodiscard]] bool prefetch(int32_t first, uint16_t count);

  // The request block, for those who look at the bytes it sends.
  FarAddress requestBlock() const { return requestBlock_; }

 private:
  [[nodiscard]] bool send(FarAddress transfer, int32_t first, uint16_t count, bool prefetch);

  DosServices& dos_;
  CdDevice& device_;
  uint8_t subunit_;
  FarAddress requestBlock_;
  uint64_t sectorsRequested_ = 0;
};

}  // namespace pelkor
