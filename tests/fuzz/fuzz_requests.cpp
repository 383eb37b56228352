// Feeds arbitrary request records to the emulated driver on both routes and
// lets ASan watch that no answer lands outside mapped memory.
//
// Input: byte 0 flags (bit 0 route mscdex, bit 1 point the transfer address
// into the transfer area, bits 2-3 the disc's state, bit 4 a known command
// with its own length, bit 5 a known control block code), byte 1 the request's
// length in memory (cut short when below 27), byte 2 the transfer area's size
// in 64-byte units, then the request bytes, then the control block bytes
// (the transfer area's first bytes).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "dos/device_request.h"
#include "dos/dos_heap.h"
#include "dos/far_call_table.h"
#include "dos/far_memory.h"
#include "emulation/emulated_cd_driver.h"
#include "emulation/emulated_mscdex.h"
#include "support/request_log.h"
#include "synthetic/in_memory_disc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace pelkor;
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const std::size_t requestBytes = std::max<std::size_t>(1, data[1] % 40);
  const std::size_t transferBytes = (std::size_t{data[2]} + 1) * 64;
  data += 3;
  size -= 3;

  auto disc = makeSyntheticDisc({{6}, {4, TrackKind::data}, {5}}, 2, 2);
  switch ((flags >> 2) & 3) {
    case 1: disc->setDiscPresent(false); break;
    case 2: disc->setAudioPlay(AudioPlay::playing); break;
    case 3: disc->setMediaChangedAnswers({MediaChange::changed}); break;
    default: break;
  }
  std::vector<std::unique_ptr<DiscSource>> units;
  units.push_back(std::move(disc));

  FarMemory memory;
  DosHeap heap(memory, 1 << 20);
  FarCallTable farCalls;
  EmulatedCdDriver driver(memory, farCalls, std::move(units));
  EmulatedMscdex mscdex(driver);
  RequestLog requests;
  driver.setObserver(&requests);

  // Each area is a block of its exact size, so a write past it is caught.
  FarAddress request = *heap.allocate(requestBytes);
  uint8_t* req = memory.resolve(request, requestBytes);
  std::size_t taken = std::min(size, requestBytes);
  std::memcpy(req, data, taken);
  data += taken;
  size -= taken;

  FarAddress transfer = *heap.allocate(transferBytes);
  std::memcpy(memory.resolve(transfer, transferBytes), data, std::min(size, transferBytes));

  if ((flags & 2) && requestBytes >= request::kReadTransferAddress + 4) {
    // Both commands keep their transfer address at the same offset.
    static_assert(request::kReadTransferAddress == request::kIoctlTransferAddress);
    putLe16(req + request::kReadTransferAddress + 2, transfer.segment);
  }

  // Shaped inputs get past the first checks, so the fuzzer reaches the
  // decoding of each command's fields.
  if ((flags & 0x10) && requestBytes > request::kCommand) {
    struct Known {
      uint8_t command;
      std::size_t bytes;
    };
    constexpr Known kKnown[] = {{request::kIoctlInput, request::kIoctlInputBytes},
                                {request::kReadLong, request::kReadLongBytes},
                                {request::kReadLongPrefetch, request::kReadLongBytes},
                                {request::kStopAudio, request::kStopAudioBytes}};
    const Known& k = kKnown[req[request::kCommand] % std::size(kKnown)];
    req[request::kCommand] = k.command;
    req[request::kLength] = static_cast<uint8_t>(k.bytes);
  }
  if (flags & 0x20) {
    constexpr uint8_t kCodes[] = {control::kDeviceHeaderAddress, control::kDeviceStatus,
                                  control::kMediaChanged,        control::kAudioDiskInfo,
                                  control::kAudioTrackInfo,      control::kAudioStatusInfo};
    uint8_t* block = memory.resolve(transfer, 1);
    *block = kCodes[*block % std::size(kCodes)];
  }

  if (flags & 1) {
    mscdex.sendDeviceRequest(3, request);
  } else {
    farCalls.farCall(driver.strategyEntry(), request);
    farCalls.farCall(driver.interruptEntry(), {});
  }
  // The same record again on the other route: the status word it carries now
  // must not change how it is read.
  if (flags & 1) {
    farCalls.farCall(driver.strategyEntry(), request);
    farCalls.farCall(driver.interruptEntry(), {});
  } else {
    mscdex.sendDeviceRequest(3, request);
  }
  if (requests.log().empty() || requests.log().size() > 2) std::abort();
  return 0;
}
