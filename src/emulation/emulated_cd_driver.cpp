#include "emulation/emulated_cd_driver.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cd/sizes.h"
#include "dos/bytes.h"
#include "dos/device_request.h"

namespace pelkor {

namespace {

constexpr uint16_t kDeviceAttributes = 0xC800;  // character device, IOCTL, open/close
constexpr char kDeviceName[] = "PELKORCD";

constexpr uint16_t fail(uint8_t code) { return request::errorStatus(code); }

// Each command's one request length.
std::size_t requestBytesOf(uint8_t command) {
  switch (command) {
    case request::kIoctlInput: return request::kIoctlInputBytes;
    case request::kReadLong:
    case request::kReadLongPrefetch: return request::kReadLongBytes;
    case request::kStopAudio: return request::kStopAudioBytes;
    default: return 0;
  }
}

uint8_t mediaChangedByte(MediaChange change) {
  switch (change) {
    case MediaChange::notChanged: return control::kMediaNotChanged;
    case MediaChange::unknown: return control::kMediaDontKnow;
    case MediaChange::changed: return control::kMediaChangedYes;
  }
  return control::kMediaDontKnow;
}

}  // namespace

// Every IOCTL INPUT query the driver answers: its control block's length,
// whether it needs a disc in the drive, and the member that fills the answer.
const EmulatedCdDriver::Query EmulatedCdDriver::kQueries[] = {
    {control::kDeviceHeaderAddress, control::kDeviceHeaderAddressBytes, false,
     &EmulatedCdDriver::answerHeaderAddress},
    {control::kDeviceStatus, control::kDeviceStatusBytes, false,
     &EmulatedCdDriver::answerDeviceStatus},
    {control::kMediaChanged, control::kMediaChangedBytes, true,
     &EmulatedCdDriver::answerMediaChanged},
    {control::kAudioDiskInfo, control::kAudioDiskInfoBytes, true,
     &EmulatedCdDriver::answerAudioDiskInfo},
    {control::kAudioTrackInfo, control::kAudioTrackInfoBytes, true,
     &EmulatedCdDriver::answerAudioTrackInfo},
    {control::kAudioStatusInfo, control::kAudioStatusInfoBytes, true,
     &EmulatedCdDriver::answerAudioStatusInfo},
};

EmulatedCdDriver::EmulatedCdDriver(FarMemory& memory, FarCallTable& farCalls,
                                   std::vector<std::unique_ptr<DiscSource>> units)
    : memory_(memory),
      farCalls_(farCalls),
      units_(std::move(units)),
      headerBytes_(kHeaderRegionBytes, 0) {
  std::optional<uint16_t> segment = memory_.map(headerBytes_.data(), headerBytes_.size());
  if (!segment) {
    std::fprintf(stderr, "EmulatedCdDriver: no free segment for the device header\n");
    std::abort();
  }
  header_ = {0, *segment};
  uint8_t* h = headerBytes_.data();
  putFarAddress(h, {0xFFFF, 0xFFFF});  // last driver in the chain
  putLe16(h + 4, kDeviceAttributes);
  putLe16(h + control::kHeaderStrategyOffset, kStrategyOffset);
  putLe16(h + control::kHeaderInterruptOffset, kInterruptOffset);
  std::memcpy(h + 10, kDeviceName, 8);
  h[21] = static_cast<uint8_t>(units_.size());

  farCalls_.addAt(strategyEntry(), [this](FarAddress esbx) { pending_ = esbx; });
  farCalls_.addAt(interruptEntry(),
                  [this](FarAddress) { execute(pending_, RequestRoute::direct); });
}

EmulatedCdDriver::~EmulatedCdDriver() {
  farCalls_.remove(strategyEntry());
  farCalls_.remove(interruptEntry());
  memory_.unmap(header_.segment);
}

void EmulatedCdDriver::execute(FarAddress request, RequestRoute route, uint16_t driveNumber) {
  RequestLogEntry entry;
  entry.route = route;
  entry.driveNumber = driveNumber;
  uint8_t* header = memory_.resolve(request, request::kHeaderBytes);
  if (header == nullptr) {
    // Nowhere to put a status word.
    entry.status = fail(request::kErrorGeneral);
    if (observer_ != nullptr) observer_->requestDone(entry);
    return;
  }
  entry.subunit = header[request::kSubunit];
  entry.command = header[request::kCommand];
  uint16_t status = dispatch(request, header, entry);
  if (entry.subunit < units_.size() && units_[entry.subunit]->audioPlay() != AudioPlay::stopped) {
    status |= request::kStatusBusy;
  }
  putLe16(header + request::kStatus, status);
  entry.status = status;
  if (observer_ != nullptr) observer_->requestDone(entry);
}

uint16_t EmulatedCdDriver::dispatch(FarAddress request, const uint8_t* header,
                                    RequestLogEntry& entry) {
  if (entry.subunit >= units_.size()) return fail(request::kErrorUnknownUnit);
  std::size_t length = requestBytesOf(entry.command);
  if (length == 0) return fail(request::kErrorUnknownCommand);
  if (header[request::kLength] != length) return fail(request::kErrorBadRequestLength);
  const uint8_t* req = memory_.resolve(request, length);
  if (req == nullptr) return fail(request::kErrorGeneral);
  DiscSource& source = *units_[entry.subunit];

  switch (entry.command) {
    case request::kIoctlInput: return ioctlInput(req, source, entry);
    case request::kStopAudio:
      if (!source.discPresent()) return fail(request::kErrorNotReady);
      source.stopAudio();
      return request::kStatusDone;
    default: return readLong(req, source, entry);
  }
}

uint16_t EmulatedCdDriver::ioctlInput(const uint8_t* req, DiscSource& source,
                                      RequestLogEntry& entry) {
  entry.transfer = getFarAddress(req + request::kIoctlTransferAddress);
  entry.transferCount = getLe16(req + request::kIoctlTransferCount);
  const uint8_t* code = memory_.resolve(entry.transfer, 1);
  if (code == nullptr) return fail(request::kErrorGeneral);
  entry.controlCode = *code;
  const Query* query = nullptr;
  for (const Query& q : kQueries) {
    if (q.code == entry.controlCode) query = &q;
  }
  if (query == nullptr) return fail(request::kErrorUnknownCommand);
  if (entry.transferCount < query->blockBytes) return fail(request::kErrorBadRequestLength);
  uint8_t* block = memory_.resolve(entry.transfer, query->blockBytes);
  if (block == nullptr) return fail(request::kErrorGeneral);

  if (!source.discPresent() && query->needsDisc) return fail(request::kErrorNotReady);

  // The answer is built aside and copied only when the request succeeds.
  std::array<uint8_t, kLargestControlBlock> answer{};
  std::memcpy(answer.data(), block, query->blockBytes);
  uint16_t status = (this->*query->answer)(source, answer.data());
  if (status == request::kStatusDone) std::memcpy(block, answer.data(), query->blockBytes);
  return status;
}

uint16_t EmulatedCdDriver::answerHeaderAddress(DiscSource&, uint8_t* a) {
  putFarAddress(a + control::kHeaderAddressField, header_);
  return request::kStatusDone;
}

uint16_t EmulatedCdDriver::answerDeviceStatus(DiscSource& source, uint8_t* a) {
  uint32_t bits = deviceStatus::kDoorUnlocked | deviceStatus::kAudioPlay | deviceStatus::kPrefetch |
                  deviceStatus::kRedBookAddressing;
  if (source.rawReadSupported()) bits |= deviceStatus::kCookedAndRaw;
  if (!source.discPresent()) bits |= control::kDeviceStatusNoDisc;
  putLe32(a + control::kDeviceStatusField, bits);
  return request::kStatusDone;
}

uint16_t EmulatedCdDriver::answerMediaChanged(DiscSource& source, uint8_t* a) {
  a[control::kMediaChangedField] = mediaChangedByte(source.mediaChanged());
  return request::kStatusDone;
}

uint16_t EmulatedCdDriver::answerAudioDiskInfo(DiscSource& source, uint8_t* a) {
  std::optional<DiscLayout> layout = source.layout();
  if (!layout) return fail(request::kErrorReadFault);
  a[control::kDiskLowestTrack] = layout->firstTrack;
  a[control::kDiskHighestTrack] = layout->lastTrack;
  putRedBook(a + control::kDiskLeadOut, redBookOfLba(layout->leadOutLba));
  return request::kStatusDone;
}

uint16_t EmulatedCdDriver::answerAudioTrackInfo(DiscSource& source, uint8_t* a) {
  std::optional<DiscLayout> layout = source.layout();
  if (!layout) return fail(request::kErrorReadFault);
  const TrackInfo* track = nullptr;
  for (const TrackInfo& t : layout->tracks) {
    if (t.number == a[control::kTrackNumber]) track = &t;
  }
  if (track == nullptr) return fail(request::kErrorSectorNotFound);
  putRedBook(a + control::kTrackStart, redBookOfLba(track->startLba));
  a[control::kTrackControl] = track->isAudio ? 0x00 : control::kTrackControlData;
  return request::kStatusDone;
}

uint16_t EmulatedCdDriver::answerAudioStatusInfo(DiscSource& source, uint8_t* a) {
  putLe16(a + control::kAudioStatusWord,
          source.audioPlay() == AudioPlay::paused ? control::kAudioStatusPaused : 0);
  putLe32(a + control::kAudioPlayStart, 0);
  putLe32(a + control::kAudioPlayEnd, 0);
  return request::kStatusDone;
}

uint16_t EmulatedCdDriver::readLong(const uint8_t* req, DiscSource& source,
                                    RequestLogEntry& entry) {
  entry.addressingMode = req[request::kReadAddressingMode];
  entry.transfer = getFarAddress(req + request::kReadTransferAddress);
  entry.sectorCount = getLe16(req + request::kReadSectorCount);
  entry.startSector = static_cast<int32_t>(getLe32(req + request::kReadStartSector));
  entry.readMode = req[request::kReadMode];

  if (!source.discPresent()) return fail(request::kErrorNotReady);
  if (entry.addressingMode != request::kAddressingHsg) return fail(request::kErrorGeneral);
  if (entry.readMode != request::kReadModeRaw) return fail(request::kErrorGeneral);
  if (entry.sectorCount == 0) return fail(request::kErrorGeneral);
  if (!source.rawReadSupported()) return fail(request::kErrorUnknownCommand);
  if (entry.startSector < 0) return fail(request::kErrorSectorNotFound);
  // Sectors past the lead-out are not there; any other failed read is a read
  // fault. The table of contents is asked only when it decides the answer,
  // since a real drive's costs a query of its own.
  auto pastLeadOut = [&](const std::optional<DiscLayout>& layout) {
    return layout && int64_t{entry.startSector} + entry.sectorCount > int64_t{layout->leadOutLba};
  };
  if (entry.command == request::kReadLongPrefetch) {
    std::optional<DiscLayout> layout = source.layout();
    if (!layout) return fail(request::kErrorReadFault);
    return pastLeadOut(layout) ? fail(request::kErrorSectorNotFound) : request::kStatusDone;
  }

  std::size_t bytes = std::size_t{entry.sectorCount} * kSectorBytes;
  uint8_t* transfer = memory_.resolve(entry.transfer, bytes);
  if (transfer == nullptr) return fail(request::kErrorGeneral);
  // Straight into the transfer area: after a failed read it may hold part of
  // the sectors, as a real drive's DMA leaves it; the caller must not use it.
  if (!source.readAudio(entry.startSector, entry.sectorCount, transfer).ok()) {
    return fail(pastLeadOut(source.layout()) ? request::kErrorSectorNotFound
                                             : request::kErrorReadFault);
  }
  return request::kStatusDone;
}

}  // namespace pelkor
