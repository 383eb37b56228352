// Raw sector reads with READ LONG, and the read-error policy of a block.

#include <algorithm>
#include <cstring>

#include "cd/sizes.h"
#include "dos/device_request.h"
#include "stream/cd_stream.h"

namespace pelkor {
namespace {

FarAddress sectorsOn(FarAddress at, uint16_t sectors) {
  return {static_cast<uint16_t>(at.offset + sectors * kSectorBytes), at.segment};
}

}  // namespace

bool CdStream::readLong(FarAddress transfer, int32_t startSector, uint16_t sectorCount,
                        bool prefetch) {
  uint8_t* req = dos_.memory.resolve(requestBlock_, request::kReadLongBytes);
  // No request block to send: nothing reaches the drive, so its status stays.
  if (req == nullptr) return false;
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
  sectorsRequested_ += sectorCount;
  device_.sendDeviceRequest(requestBlock_);
  return (device_.lastStatus() & request::kStatusError) == 0;
}

void CdStream::silence(uint8_t* into, int32_t first, uint16_t count) {
  std::memset(into, 0, std::size_t{count} * kSectorBytes);
  // Overlap sectors were delivered by the block before: only new ones count.
  for (uint16_t k = 0; k < count; ++k) {
    if (first + k >= countSilenceFrom_) silencedSectors_.push_back(first + k);
  }
}

// Halves a failed run until every unreadable sector is known; the readable
// pieces are read on the way.
void CdStream::readPieces(FarAddress at, int32_t first, uint16_t count, std::vector<bool>& bad) {
  if (count == 0) return;
  if (readLong(at, first, count, false)) return;
  if (count == 1) {
    bad[0] = true;
    return;
  }
  const auto half = static_cast<uint16_t>(count / 2);
  readPieces(at, first, half, bad);
  std::vector<bool> rest(count - half);
  readPieces(sectorsOn(at, half), first + half,
             static_cast<uint16_t>(count - half), rest);
  std::copy(rest.begin(), rest.end(), bad.begin() + half);
}

void CdStream::readRun(FarAddress at, uint8_t* into, int32_t first, uint16_t count,
                       bool findUnreadable) {
  if (count == 0) return;
  if (readLong(at, first, count, false)) return;
  if (!findUnreadable) {
    // Given up on: nothing of the request arrived, so none of it may pass
    // for audio.
    silence(into, first, count);
    return;
  }
  std::vector<bool> bad(count);
  readPieces(at, first, count, bad);
  // Each run of readable sectors between unreadable ones is read again in
  // one request, so that a drive's position error cannot differ inside it.
  uint16_t k = 0;
  while (k < count) {
    if (bad[k]) {
      silence(into + std::size_t{k} * kSectorBytes, first + k, 1);
      ++k;
      continue;
    }
    uint16_t end = k;
    while (end < count && !bad[end]) ++end;
    const bool wholeRunWasOnePiece = k == 0 && end == count;
    const auto length = static_cast<uint16_t>(end - k);
    if (!wholeRunWasOnePiece && length > 1 &&
        !readLong(sectorsOn(at, k), first + k, length, false)) {
      // The drive failed on sectors it read a moment ago, and a failed read
      // may have written over part of them: they are read again piece by
      // piece, and what fails now becomes silence too.
      std::vector<bool> again(length);
      readPieces(sectorsOn(at, k), first + k, length, again);
      for (uint16_t j = 0; j < length; ++j) {
        if (again[j]) silence(into + (std::size_t{k} + j) * kSectorBytes, first + k + j, 1);
      }
    }
    k = end;
  }
}

void CdStream::readBlock(std::size_t slot, int32_t startSector, uint16_t sectorCount) {
  sectorCount = std::min<uint16_t>(sectorCount, kBlockSectors);
  uint8_t* buffer = slotBytes(slot);
  if (buffer == nullptr || sectorCount == 0) return;
  ++blocksRead_;
  const bool actOnErrors = settings_.ACTONCDREADERROR != 0 || firstRead_;
  // Sectors before the disc's first or from its lead-out on are silence: a
  // read offset can reach them, a drive cannot read them.
  const int32_t end = startSector + sectorCount;
  const int32_t first = std::clamp(startSector, 0, std::max(leadOutSector_, 0));
  const int32_t last = std::clamp(end, first, std::max(leadOutSector_, first));
  std::memset(buffer, 0, std::size_t(first - startSector) * kSectorBytes);
  std::memset(buffer + std::size_t(last - startSector) * kSectorBytes, 0,
              std::size_t(end - last) * kSectorBytes);
  const auto skipped = static_cast<uint16_t>(first - startSector);
  readRun(sectorsOn(queue_.slotBuffer[slot], skipped),
          buffer + std::size_t{skipped} * kSectorBytes, first,
          static_cast<uint16_t>(last - first), actOnErrors);
  countSilenceFrom_ = INT32_MIN;
}

}  // namespace pelkor
