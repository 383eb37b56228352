#pragma once
// A stream with no drive behind it, for the parts that only work on memory:
// the word counter, the overlap search and delivery. Buffers come from a real
// DosHeap so that the far-memory bounds checks stay in force.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cd/sizes.h"
#include "cdrom/cd_device.h"
#include "settings/settings.h"
#include "stream/cd_stream.h"
#include "stream/stream_access.h"
#include "support/test_platform.h"

namespace pelkor::testing {

struct BareStream {
  TestHost host;
  StubDos dosRig;
  HostServices hostServices = host.services();
  DosServices dos = dosRig.services();
  Settings settings;
  CdDevice device{host.console, dos, settings};
  CdStream stream{hostServices, dos, settings, device};

  // Gives `slot` a fresh block buffer and returns its bytes.
  uint8_t* giveBuffer(std::size_t slot) {
    CdStreamTestAccess::queue(stream).slotBuffer[slot] = *dosRig.heap.allocate(kBlockBytes);
    return bytes(slot);
  }
  uint8_t* bytes(std::size_t slot) {
    return dosRig.memory.resolve(stream.queue().slotBuffer[slot], kBlockBytes);
  }
  // Makes `sector` the reference the next search looks for, as a block
  // matched before would: through a search without overlap over a block of
  // its own, which leaves the last slot holding that block's buffer.
  void setReference(const uint8_t* sector) {
    if (stream.queue().slotBuffer[kReferenceSlot].isNull()) giveBuffer(kReferenceSlot);
    std::memcpy(bytes(kReferenceSlot) + (kBlockSectors - 1) * kSectorBytes, sector, kSectorBytes);
    stream.matchOverlap(kReferenceSlot, 0);
  }
  static constexpr std::size_t kReferenceSlot = kSlotCount - 1;
};

}  // namespace pelkor::testing
