#pragma once
// Host fakes and the modelled machine for tests: far memory with a DOS heap,
// no disk cache, and either the emulated MSCDEX and driver over the given
// disc sources (TestPlatform) or inert stand-ins for both (StubMscdex).

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "discs/disc_source.h"
#include "dos/dos_heap.h"
#include "dos/dos_services.h"
#include "dos/far_call_table.h"
#include "dos/far_memory.h"
#include "dos/mscdex.h"
#include "dos/smartdrv.h"
#include "emulation/emulated_cd_driver.h"
#include "emulation/emulated_mscdex.h"
#include "support/fake_host.h"
#include "support/request_log.h"

namespace pelkor {

// Extensions with no drive behind them, for code that never sends a request.
class StubMscdex : public Mscdex, public FarCalls {
 public:
  DriveLetters driveLetters() override { return {}; }
  Version version() override { return {}; }
  void driveList(std::array<uint8_t, 256>&) override {}
  void sendDeviceRequest(uint16_t, FarAddress) override {}
  void farCall(FarAddress, FarAddress) override {}
};

// The modelled machine without a drive: real far memory and heap, so that
// the bounds checks stay in force.
struct StubDos {
  explicit StubDos(std::size_t heapBytes = DosHeap::kDefaultCapacityBytes)
      : heap(memory, heapBytes) {}
  DosServices services() { return DosServices{memory, heap, mscdex, mscdex, diskCache}; }

  FarMemory memory;
  DosHeap heap;
  StubMscdex mscdex;
  NoDiskCache diskCache;
};

struct TestPlatform {
  explicit TestPlatform(std::vector<std::unique_ptr<DiscSource>> drives = {},
                        std::size_t heapBytes = DosHeap::kDefaultCapacityBytes)
      : heap(memory, heapBytes), driver(memory, farCalls, std::move(drives)), mscdex(driver) {
    driver.setObserver(&requests);
  }

  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  // Refer to the members; valid while this object lives.
  HostServices hostServices() { return host.services(); }
  DosServices dosServices() { return DosServices{memory, heap, mscdex, farCalls, diskCache}; }

  TestHost host;
  FarMemory memory;
  DosHeap heap;
  FarCallTable farCalls;
  EmulatedCdDriver driver;
  EmulatedMscdex mscdex;
  NoDiskCache diskCache;
  RequestLog requests;  // every request the driver answered
};

}  // namespace pelkor
