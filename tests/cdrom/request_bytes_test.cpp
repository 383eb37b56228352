// The requests that the program's own request path puts on the wire, caught
// byte for byte as MSCDEX receives them and compared with literal bytes.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "cdrom/cd_device.h"
#include "dos/dos_heap.h"
#include "dos/far_memory.h"
#include "dos/smartdrv.h"
#include "settings/settings.h"
#include "support/fake_host.h"

namespace pelkor {
namespace {

// Extensions that keep the bytes of every request sent and answer "done".
class CapturingMscdex : public Mscdex, public FarCalls {
 public:
  explicit CapturingMscdex(FarMemory& memory) : memory_(memory) {}

  DriveLetters driveLetters() override { return {1, 3}; }
  Version version() override { return {2, 10}; }
  void driveList(std::array<uint8_t, 256>& buffer) override { buffer[0] = 3; }
  void sendDeviceRequest(uint16_t driveNumber, FarAddress request) override {
    const uint8_t* length = memory_.resolve(request, 1);
    ASSERT_NE(length, nullptr);
    uint8_t* bytes = memory_.resolve(request, *length);
    ASSERT_NE(bytes, nullptr);
    sent.push_back({driveNumber, std::vector<uint8_t>(bytes, bytes + *length)});
    bytes[3] = 0x00;  // status: done
    bytes[4] = 0x01;
  }
  void farCall(FarAddress, FarAddress) override { ADD_FAILURE() << "no driver entry is known"; }

  struct Sent {
    uint16_t driveNumber;
    std::vector<uint8_t> bytes;
  };
  std::vector<Sent> sent;

 private:
  FarMemory& memory_;
};

class RequestBytes : public ::testing::Test {
 protected:
  // Drive D: selected (its header query is not kept), then subunit 2.
  RequestBytes() {
    device.initCdDevice();
    mscdex.sent.clear();
    settings.CDSUBUNIT = 2;
  }

  TestHost host;
  FarMemory memory;
  DosHeap heap{memory};
  CapturingMscdex mscdex{memory};
  NoDiskCache diskCache;
  DosServices dos{memory, heap, mscdex, mscdex, diskCache};
  Settings settings;
  CdDevice device{host.console, dos, settings};
};

TEST_F(RequestBytes, IoctlInputOfMediaChanged) {
  device.mediaChanged();
  ASSERT_EQ(mscdex.sent.size(), 1u);
  EXPECT_EQ(mscdex.sent[0].driveNumber, 3);
  std::vector<uint8_t> bytes = mscdex.sent[0].bytes;
  ASSERT_EQ(bytes.size(), 26u);
  // The transfer address names the control block: code 9, two bytes long.
  const FarAddress block{static_cast<uint16_t>(bytes[14] | bytes[15] << 8),
                         static_cast<uint16_t>(bytes[16] | bytes[17] << 8)};
  const uint8_t* control = memory.resolve(block, 2);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control[0], 9);
  for (int i = 14; i < 18; ++i) bytes[i] = 0xEE;
  const std::vector<uint8_t> wire = {26,   2,    3,    0,    0,           // length ... status
                                     0,    0,    0,    0,    0, 0, 0, 0,  // reserved
                                     0,                                   // media descriptor
                                     0xEE, 0xEE, 0xEE, 0xEE,              // transfer address
                                     2,    0,                             // transfer count
                                     0,    0,                             // starting sector
                                     0,    0,    0,    0};                // volume ID
  EXPECT_EQ(bytes, wire);
}

TEST_F(RequestBytes, StopAudioIsTheHeaderAlone) {
  device.stopAudio();
  ASSERT_EQ(mscdex.sent.size(), 1u);
  const std::vector<uint8_t> wire = {13, 2, 133, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(mscdex.sent[0].bytes, wire);
}

}  // namespace
}  // namespace pelkor
