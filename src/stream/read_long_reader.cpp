#include "stream/read_long_reader.h"

#include <cstring>

#include "cd/sizes.h"
#include "dos/device_request.h"

namespace pelkor {
namespace {

// The codes of a driver that tried the disc; an unknown command or a
// general failure is a refusal of the request itself.
bool isMediumError(uint8_t code) {
  return code == request::kErrorReadFault || code == request::kErrorCrc ||
         code == request::kErrorSeek || code == request::kErrorSectorNotFound;
}

}  // namespace

ReadLongReader::ReadLongReader(DosServices& dos, CdDevice& device, uint8_t subunit)
    : dos_(dos), device_(device), subunit_(subunit) {
  requestBlock_ = dos_.heap.allocate(request::kReadLongBytes).value_or(FarAddress{});
}

ReadLongReader::~ReadLongReader() {
  if (!requestBlock_.isNull()) dos_.heap.release(requestBlock_);
}

SectorRead ReadLongReader::read(int32_t first, uint16_t count, std::span<uint8_t> into) {
  const std::optional<FarAddress> transfer = dos_.memory.addressOf(into.data(), into.size());
  if (!transfer || into.size() != std::size_t{count} * kSectorBytes) return SectorRead::failure();
  if (send(*transfer, first, count, false)) return SectorRead::success();
  SectorRead failed = SectorRead::failure();
  failed.mediumError = isMediumError(static_cast<uint8_t>(device_.lastStatus() & 0xFF));
  return failed;
}

bool ReadLongReader::prefetch(int32_t first, uint16_t count) {
  return send(FarAddress{}, first, count, true);
}

bool ReadLongReader::send(FarAddress transfer, int32_t first, uint16_t count, bool prefetch) {
  uint8_t* req = dos_.memory.resolve(requestBlock_, request::kReadLongBytes);
  // No request block to send: nothing reaches the drive, so its status stays.
  if (req == nullptr) return false;
  std::memset(req, 0, request::kReadLongBytes);
  req[request::kLength] = static_cast<uint8_t>(request::kReadLongBytes);
  req[request::kSubunit] = subunit_;
  req[request::kCommand] = prefetch ? request::kReadLongPrefetch : request::kReadLong;
  req[request::kReadAddressingMode] = request::kAddressingHsg;
  putFarAddress(req + request::kReadTransferAddress, transfer);
  putLe16(req + request::kReadSectorCount, count);
  putLe32(req + request::kReadStartSector, static_cast<uint32_t>(first));
  req[request::kReadMode] = request::kReadModeRaw;
  req[request::kReadInterleaveSize] = 0;
  req[request::kReadInterleaveSkip] = 0;

  // The request path leaves the status word in lastStatus.
  sectorsRequested_ += count;
  device_.sendDeviceRequest(requestBlock_);
  return (device_.lastStatus() & request::kStatusError) == 0;
}

}  // namespace pelkor
