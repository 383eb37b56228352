#pragma once
// Request records built in far memory for the tests of the emulated driver
// and MSCDEX, and a platform with two synthetic discs behind them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "dos/bytes.h"
#include "dos/device_request.h"
#include "support/test_platform.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor::testing {

// A block of far memory with its host bytes.
struct FarBlock {
  FarAddress at;
  uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

inline constexpr uint8_t kFill = 0xAA;  // what a transfer area holds before a request

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    // Unit 0: a hidden pregap, two music tracks around a data track.
    auto first = makeSyntheticDisc({{40}, {30, TrackKind::data}, {20}}, 5, 10);
    auto second = makeSyntheticDisc({{25}}, 9);
    disc0 = first.get();
    disc1 = second.get();
    std::vector<std::unique_ptr<DiscSource>> drives;
    drives.push_back(std::move(first));
    drives.push_back(std::move(second));
    test = std::make_unique<TestPlatform>(std::move(drives));
  }

  FarBlock block(std::size_t size, uint8_t fill = kFill) {
    std::optional<FarAddress> at = test->heap.allocate(size);
    EXPECT_TRUE(at.has_value());
    FarBlock b{*at, test->memory.resolve(*at, size), size};
    std::memset(b.bytes, fill, size);
    return b;
  }

  // An IOCTL INPUT request for a control block whose code is set.
  FarBlock ioctlRequest(const FarBlock& control, uint16_t transferCount, uint8_t subunit = 0) {
    FarBlock r = block(request::kIoctlInputBytes, 0);
    r.bytes[request::kLength] = request::kIoctlInputBytes;
    r.bytes[request::kSubunit] = subunit;
    r.bytes[request::kCommand] = request::kIoctlInput;
    putFarAddress(r.bytes + request::kIoctlTransferAddress, control.at);
    putLe16(r.bytes + request::kIoctlTransferCount, transferCount);
    return r;
  }

  FarBlock readRequest(FarAddress transfer, int32_t start, uint16_t count, uint8_t subunit = 0,
                       uint8_t command = request::kReadLong) {
    FarBlock r = block(request::kReadLongBytes, 0);
    r.bytes[request::kLength] = request::kReadLongBytes;
    r.bytes[request::kSubunit] = subunit;
    r.bytes[request::kCommand] = command;
    r.bytes[request::kReadAddressingMode] = request::kAddressingHsg;
    putFarAddress(r.bytes + request::kReadTransferAddress, transfer);
    putLe16(r.bytes + request::kReadSectorCount, count);
    putLe32(r.bytes + request::kReadStartSector, static_cast<uint32_t>(start));
    r.bytes[request::kReadMode] = request::kReadModeRaw;
    return r;
  }

  FarBlock stopRequest(uint8_t subunit = 0) {
    FarBlock r = block(request::kStopAudioBytes, 0);
    r.bytes[request::kLength] = request::kStopAudioBytes;
    r.bytes[request::kSubunit] = subunit;
    r.bytes[request::kCommand] = request::kStopAudio;
    return r;
  }

  // Through the strategy and interrupt routines named in the device header.
  uint16_t callDirect(const FarBlock& r) {
    FarAddress header = test->driver.deviceHeader();
    const uint8_t* h = test->memory.resolve(header, 10);
    FarAddress strategy{getLe16(h + control::kHeaderStrategyOffset), header.segment};
    FarAddress interrupt{getLe16(h + control::kHeaderInterruptOffset), header.segment};
    test->farCalls.farCall(strategy, r.at);
    test->farCalls.farCall(interrupt, {});
    return status(r);
  }

  uint16_t viaMscdex(const FarBlock& r, uint16_t driveNumber = 3) {
    test->mscdex.sendDeviceRequest(driveNumber, r.at);
    return status(r);
  }

  static uint16_t status(const FarBlock& r) { return getLe16(r.bytes + request::kStatus); }

  // Runs an IOCTL INPUT query of `code` with the block's own length.
  FarBlock query(uint8_t code, std::size_t length, uint8_t subunit = 0, uint8_t input = 0) {
    FarBlock control = block(length, 0);
    control.bytes[0] = code;
    if (length > 1) control.bytes[1] = input;
    lastStatus = callDirect(ioctlRequest(control, static_cast<uint16_t>(length), subunit));
    return control;
  }

  std::unique_ptr<TestPlatform> test;
  InMemoryDisc* disc0 = nullptr;
  InMemoryDisc* disc1 = nullptr;
  uint16_t lastStatus = 0;
};

inline bool allBytesAre(const uint8_t* p, std::size_t n, uint8_t value) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

inline uint16_t failed(uint8_t code) { return request::errorStatus(code); }

}  // namespace pelkor::testing
