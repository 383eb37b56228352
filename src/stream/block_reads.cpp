// Raw sector reads with READ LONG, and the read-error policy of a block.

#include <algorithm>
#include <cstring>

#include "dos/device_request.h"
#include "stream/cd_stream.h"

namespace pelkor {

bool CdStream::readLong(FarAddress transfer, int32_t startSector, uint16_t sectorCount,
                        bool prefetch) {
  uint8_t* req = dos_.memory.resolve(requestBlock, request::kReadLongBytes);
  if (req == nullptr) {
    // No request block to send: report it the way a driver reports a failure.
    device_.lastStatus = request::errorStatus(request::kErrorGeneral);
    return false;
  }
  std::memset(req, 0, request::kReadLongBytes);
  req[request::kLength] = static_cast<uint8_t>(request::kReadLongBytes);
  req[request::kSubunit] = settings_.CDSUBUNIT;
  req[request::kCommand] = prefetch ? request::kReadLongPrefetch : request::kReadLong;
  req[request::kReadAddressingMode] = request::kAddressingHsg;
  putFarAddress(req + request::kReadTransferAddress, prefetch ? FarAddress{} : transfer);
  putLe16(req + request::kReadSectorCount, sectorCount);
  putLe32(req + request::kReadStartSector, static_cast<uint32_t>(startSector));
  req[request::kReadMode] = request::kReadModeRaw;
  req[request::kReadInterleaveSize] = 0;
  req[request::kReadInterleaveSkip] = 0;

  // The request path leaves the status word in lastStatus.
  device_.sendDeviceRequest(requestBlock);
  return (device_.lastStatus & request::kStatusError) == 0;
}

void CdStream::readBlock(std::size_t slot, int32_t startSector, uint16_t sectorCount) {
  sectorCount = std::min<uint16_t>(sectorCount, kBlockSectors);
  uint8_t* buffer = slotBytes(slot);
  if (buffer == nullptr || sectorCount == 0) return;
  const bool actOnErrors = settings_.ACTONCDREADERROR != 0 || firstRead;
  const FarAddress base = queue.slotBuffer[slot];
  for (uint16_t i = 0; i < sectorCount; ++i) {
    const FarAddress transfer{static_cast<uint16_t>(base.offset + i * kSectorBytes), base.segment};
    if (readLong(transfer, startSector + i, static_cast<uint16_t>(sectorCount - i), false)) return;
    if (!actOnErrors) return;
    // The failed request costs its first sector, which becomes silence; the
    // rest is asked for again.
    std::memset(buffer + i * kSectorBytes, 0, kSectorBytes);
  }
}

}  // namespace pelkor
