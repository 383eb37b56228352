// The CD-ROM device driver request format pinned to literal numbers: every
// constant of dos/device_request.h against the value of the driver interface,
// requests built through the constants against literal bytes, and literal
// requests carried out by the emulated driver. A wrong constant fails here even
// when sender and driver agree with each other.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cd/sizes.h"
#include "dos/bytes.h"
#include "dos/device_request.h"
#include "dos/far_memory.h"
#include "driver_requests.h"

namespace pelkor {
namespace {

using testing::DriverTest;
using testing::FarBlock;

// A far address as it stands in a request: offset low, high, segment low, high.
std::array<uint8_t, 4> wireBytes(FarAddress at) {
  return {static_cast<uint8_t>(at.offset & 0xFF), static_cast<uint8_t>(at.offset >> 8),
          static_cast<uint8_t>(at.segment & 0xFF), static_cast<uint8_t>(at.segment >> 8)};
}

struct Constant {
  const char* name;
  uint64_t actual;
  uint64_t wire;
};

TEST(WireFormat, EveryConstantHasTheDriverInterfaceValue) {
  const Constant table[] = {
      // Request header.
      {"kLength", request::kLength, 0},
      {"kSubunit", request::kSubunit, 1},
      {"kCommand", request::kCommand, 2},
      {"kStatus", request::kStatus, 3},
      {"kHeaderBytes", request::kHeaderBytes, 13},
      // Command codes and request lengths.
      {"kIoctlInput", request::kIoctlInput, 3},
      {"kReadLong", request::kReadLong, 128},
      {"kReadLongPrefetch", request::kReadLongPrefetch, 130},
      {"kStopAudio", request::kStopAudio, 133},
      {"kIoctlInputBytes", request::kIoctlInputBytes, 26},
      {"kReadLongBytes", request::kReadLongBytes, 27},
      {"kStopAudioBytes", request::kStopAudioBytes, 13},
      // IOCTL INPUT fields.
      {"kIoctlMediaDescriptor", request::kIoctlMediaDescriptor, 13},
      {"kIoctlTransferAddress", request::kIoctlTransferAddress, 14},
      {"kIoctlTransferCount", request::kIoctlTransferCount, 18},
      {"kIoctlStartSector", request::kIoctlStartSector, 20},
      {"kIoctlVolumeId", request::kIoctlVolumeId, 22},
      // READ LONG fields.
      {"kReadAddressingMode", request::kReadAddressingMode, 13},
      {"kReadTransferAddress", request::kReadTransferAddress, 14},
      {"kReadSectorCount", request::kReadSectorCount, 18},
      {"kReadStartSector", request::kReadStartSector, 20},
      {"kReadMode", request::kReadMode, 24},
      {"kReadInterleaveSize", request::kReadInterleaveSize, 25},
      {"kReadInterleaveSkip", request::kReadInterleaveSkip, 26},
      {"kAddressingHsg", request::kAddressingHsg, 0},
      {"kReadModeRaw", request::kReadModeRaw, 1},
      // Status word bits.
      {"kStatusError", request::kStatusError, 0x8000},
      {"kStatusBusy", request::kStatusBusy, 0x0200},
      {"kStatusDone", request::kStatusDone, 0x0100},
      // Driver error codes, those of the DOS device driver interface.
      {"kErrorWriteProtect", request::kErrorWriteProtect, 0x00},
      {"kErrorUnknownUnit", request::kErrorUnknownUnit, 0x01},
      {"kErrorNotReady", request::kErrorNotReady, 0x02},
      {"kErrorUnknownCommand", request::kErrorUnknownCommand, 0x03},
      {"kErrorCrc", request::kErrorCrc, 0x04},
      {"kErrorBadRequestLength", request::kErrorBadRequestLength, 0x05},
      {"kErrorSeek", request::kErrorSeek, 0x06},
      {"kErrorUnknownMedia", request::kErrorUnknownMedia, 0x07},
      {"kErrorSectorNotFound", request::kErrorSectorNotFound, 0x08},
      {"kErrorReadFault", request::kErrorReadFault, 0x0B},
      {"kErrorGeneral", request::kErrorGeneral, 0x0C},
      {"kErrorInvalidDiskChange", request::kErrorInvalidDiskChange, 0x0F},
      // IOCTL INPUT control block codes and lengths.
      {"kDeviceHeaderAddress", control::kDeviceHeaderAddress, 0},
      {"kDeviceHeaderAddressBytes", control::kDeviceHeaderAddressBytes, 5},
      {"kDeviceStatus", control::kDeviceStatus, 6},
      {"kDeviceStatusBytes", control::kDeviceStatusBytes, 5},
      {"kMediaChanged", control::kMediaChanged, 9},
      {"kMediaChangedBytes", control::kMediaChangedBytes, 2},
      {"kAudioDiskInfo", control::kAudioDiskInfo, 10},
      {"kAudioDiskInfoBytes", control::kAudioDiskInfoBytes, 7},
      {"kAudioTrackInfo", control::kAudioTrackInfo, 11},
      {"kAudioTrackInfoBytes", control::kAudioTrackInfoBytes, 7},
      {"kAudioStatusInfo", control::kAudioStatusInfo, 15},
      {"kAudioStatusInfoBytes", control::kAudioStatusInfoBytes, 11},
      // Field offsets inside the control blocks.
      {"kHeaderAddressField", control::kHeaderAddressField, 1},
      {"kDeviceStatusField", control::kDeviceStatusField, 1},
      {"kMediaChangedField", control::kMediaChangedField, 1},
      {"kDiskLowestTrack", control::kDiskLowestTrack, 1},
      {"kDiskHighestTrack", control::kDiskHighestTrack, 2},
      {"kDiskLeadOut", control::kDiskLeadOut, 3},
      {"kTrackNumber", control::kTrackNumber, 1},
      {"kTrackStart", control::kTrackStart, 2},
      {"kTrackControl", control::kTrackControl, 6},
      {"kAudioStatusWord", control::kAudioStatusWord, 1},
      {"kAudioPlayStart", control::kAudioPlayStart, 3},
      {"kAudioPlayEnd", control::kAudioPlayEnd, 7},
      // Answer values.
      {"kDeviceStatusNoDisc", control::kDeviceStatusNoDisc, 0x00000800},
      {"kTrackControlData", control::kTrackControlData, 0x40},
      {"kAudioStatusPaused", control::kAudioStatusPaused, 0x0001},
      {"kMediaNotChanged", control::kMediaNotChanged, 1},
      {"kMediaDontKnow", control::kMediaDontKnow, 0},
      {"kMediaChangedYes", control::kMediaChangedYes, 0xFF},
      // Device header.
      {"kHeaderStrategyOffset", control::kHeaderStrategyOffset, 6},
      {"kHeaderInterruptOffset", control::kHeaderInterruptOffset, 8},
  };
  for (const Constant& c : table) EXPECT_EQ(c.actual, c.wire) << c.name;
}

TEST(WireFormat, RedBookAddressIsFrameSecondMinuteZero) {
  uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  putRedBook(bytes, {.minute = 71, .second = 59, .frame = 74});
  const uint8_t wire[4] = {74, 59, 71, 0};
  EXPECT_EQ(std::memcmp(bytes, wire, 4), 0);
  RedBookAddress back = getRedBook(wire);
  EXPECT_EQ(back.minute, 71);
  EXPECT_EQ(back.second, 59);
  EXPECT_EQ(back.frame, 74);

  // LBA 0 is 00:02:00; LBA 4350 is 4500 sectors from the origin, 01:00:00.
  for (auto [lba, minute, second, frame] :
       {std::array<int, 4>{0, 0, 2, 0}, {4350, 1, 0, 0}, {4424, 1, 0, 74}, {-150, 0, 0, 0}}) {
    RedBookAddress a = redBookOfLba(lba);
    EXPECT_EQ(a.minute, minute) << lba;
    EXPECT_EQ(a.second, second) << lba;
    EXPECT_EQ(a.frame, frame) << lba;
  }
}

// The requests the driver tests send, built through the constants, byte for byte.
TEST_F(DriverTest, RequestsBuiltThroughTheConstantsHaveTheWireBytes) {
  FarBlock controlBlock = block(7, 0);
  const auto [off0, off1, seg0, seg1] = wireBytes(controlBlock.at);

  FarBlock ioctl = ioctlRequest(controlBlock, 7, 2);
  const std::vector<uint8_t> ioctlWire = {
      26,   2,    3,    0,    0,           // length, subunit, command, status
      0,    0,    0,    0,    0, 0, 0, 0,  // reserved
      0,                                   // media descriptor
      off0, off1, seg0, seg1,              // transfer address: offset, segment
      7,    0,                             // transfer count
      0,    0,                             // starting sector
      0,    0,    0,    0};                // volume ID
  ASSERT_EQ(ioctl.size, ioctlWire.size());
  EXPECT_EQ(std::vector<uint8_t>(ioctl.bytes, ioctl.bytes + ioctl.size), ioctlWire);

  const FarAddress transfer{0x1234, 0x5678};
  FarBlock read = readRequest(transfer, 0x00012345, 27, 1, request::kReadLongPrefetch);
  const std::vector<uint8_t> readWire = {
      27,   1,    130,  0,    0,           // length, subunit, command, status
      0,    0,    0,    0,    0, 0, 0, 0,  // reserved
      0,                                   // addressing mode HSG
      0x34, 0x12, 0x78, 0x56,              // transfer address: offset, segment
      27,   0,                             // sector count
      0x45, 0x23, 0x01, 0x00,              // starting sector
      1,                                   // read mode raw
      0,    0};                            // interleave size, skip
  ASSERT_EQ(read.size, readWire.size());
  EXPECT_EQ(std::vector<uint8_t>(read.bytes, read.bytes + read.size), readWire);

  FarBlock stop = stopRequest(1);
  const std::vector<uint8_t> stopWire = {13, 1, 133, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(stop.size, stopWire.size());
  EXPECT_EQ(std::vector<uint8_t>(stop.bytes, stop.bytes + stop.size), stopWire);
}

// Requests written as literal bytes, answered at literal offsets, so that the
// driver's reading of the format is pinned as well as the senders'.
class LiteralRequests : public DriverTest {
 protected:
  FarBlock literal(const std::vector<uint8_t>& bytes) {
    FarBlock r = block(bytes.size(), 0);
    std::memcpy(r.bytes, bytes.data(), bytes.size());
    return r;
  }

  // A literal IOCTL INPUT request whose transfer address names `control`.
  FarBlock ioctl(const FarBlock& control, uint8_t count) {
    const auto [off0, off1, seg0, seg1] = wireBytes(control.at);
    return literal({26,    0,    3,    0,    0,           // length, subunit, command, status
                    0,     0,    0,    0,    0, 0, 0, 0,  // reserved
                    0,                                    // media descriptor
                    off0,  off1, seg0, seg1,              // transfer address
                    count, 0,                             // transfer count
                    0,     0,                             // starting sector
                    0,     0,    0,    0});               // volume ID
  }

  FarBlock controlBlock(uint8_t code, std::size_t length, uint8_t input = 0) {
    FarBlock b = block(length, 0);
    b.bytes[0] = code;
    if (length > 1) b.bytes[1] = input;
    return b;
  }
};

TEST_F(LiteralRequests, DeviceHeaderNamesItsRoutinesAtBytesSixAndEight) {
  FarBlock answer = controlBlock(0, 5);
  EXPECT_EQ(callDirect(ioctl(answer, 5)), 0x0100);
  FarAddress header{getLe16(answer.bytes + 1), getLe16(answer.bytes + 3)};
  EXPECT_EQ(header, test->driver.deviceHeader());
  const uint8_t* h = test->memory.resolve(header, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(getLe16(h + 6), test->driver.strategyEntry().offset);
  EXPECT_EQ(getLe16(h + 8), test->driver.interruptEntry().offset);
}

TEST_F(LiteralRequests, AudioQueriesAnswerAtTheirByteOffsets) {
  // Unit 0: tracks 1 to 3 after a 10-sector pregap, track 2 data, lead-out at LBA 100.
  FarBlock disk = controlBlock(10, 7);
  EXPECT_EQ(callDirect(ioctl(disk, 7)), 0x0100);
  const uint8_t diskWire[7] = {10, 1, 3, 25, 3, 0, 0};  // lead-out 00:03:25
  EXPECT_EQ(std::memcmp(disk.bytes, diskWire, 7), 0);

  FarBlock track = controlBlock(11, 7, 2);
  EXPECT_EQ(callDirect(ioctl(track, 7)), 0x0100);
  const uint8_t trackWire[7] = {11, 2, 50, 2, 0, 0, 0x40};  // 00:02:50, data track
  EXPECT_EQ(std::memcmp(track.bytes, trackWire, 7), 0);

  FarBlock media = controlBlock(9, 2);
  EXPECT_EQ(callDirect(ioctl(media, 2)), 0x0100);
  EXPECT_EQ(media.bytes[1], 1) << "not changed";

  disc0->setAudioPlay(AudioPlay::paused);
  FarBlock audio = controlBlock(15, 11);
  EXPECT_EQ(callDirect(ioctl(audio, 11)), 0x0100 | 0x0200) << "done and busy";
  EXPECT_EQ(audio.bytes[1], 0x01) << "paused";
  EXPECT_EQ(audio.bytes[2], 0x00);

  EXPECT_EQ(callDirect(literal({13, 0, 133, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), 0x0100);
  EXPECT_EQ(disc0->audioPlay(), AudioPlay::stopped);

  // Device Status of a drive without its disc: bit 11 of the parameter word.
  disc0->setDiscPresent(false);
  FarBlock status = controlBlock(6, 5);
  EXPECT_EQ(callDirect(ioctl(status, 5)), 0x0100);
  EXPECT_EQ(status.bytes[2] & 0x08, 0x08);
}

TEST_F(LiteralRequests, ReadLongTakesItsFieldsFromTheirByteOffsets) {
  FarBlock transfer = block(2 * kSectorBytes);
  const auto [off0, off1, seg0, seg1] = wireBytes(transfer.at);
  FarBlock read = literal({27,   0,    128,  0,    0,           // length, subunit, command, status
                           0,    0,    0,    0,    0, 0, 0, 0,  // reserved
                           0,                                   // addressing mode HSG
                           off0, off1, seg0, seg1,              // transfer address
                           2,    0,                             // sector count
                           0x2D, 0,    0,    0,                 // starting sector 45
                           1,                                   // read mode raw
                           0,    0});                           // interleave size, skip
  EXPECT_EQ(callDirect(read), 0x0100);
  EXPECT_EQ(std::memcmp(transfer.bytes, disc0->sector(45), 2 * kSectorBytes), 0);

  // An unknown command code comes back with the error bit and code 3.
  read.bytes[2] = 129;
  read.bytes[3] = read.bytes[4] = 0;
  EXPECT_EQ(callDirect(read), 0x8103);
}

}  // namespace
}  // namespace pelkor
