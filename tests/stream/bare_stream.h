#pragma once
// A stream with no drive behind it, for the parts that only work on memory:
// the word counter, the overlap search and delivery. Buffers come from a real
// DosHeap so that the far-memory bounds checks stay in force.

#include <cstddef>
#include <cstdint>

#include "cdrom/cd_device.h"
#include "settings/settings.h"
#include "stream/cd_stream.h"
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
    stream.queue.slotBuffer[slot] = *dosRig.heap.allocate(kBlockBytes);
    return bytes(slot);
  }
  uint8_t* bytes(std::size_t slot) {
    return dosRig.memory.resolve(stream.queue.slotBuffer[slot], kBlockBytes);
  }
};

}  // namespace pelkor::testing
