#pragma once
// The CD-ROM device driver request format: the one home of its offsets, sizes,
// command codes, control block codes and status bits. Senders (the system) and
// the emulated driver both build and read requests through these names.

#include <cstddef>
#include <cstdint>

#include "cd/red_book.h"
#include "dos/bytes.h"
#include "dos/far_memory.h"

namespace pelkor::request {

// Header, the first 13 bytes of every request.
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kSubunit = 1;
inline constexpr std::size_t kCommand = 2;
inline constexpr std::size_t kStatus = 3;  // 16-bit, filled in by the driver
inline constexpr std::size_t kHeaderBytes = 13;

// Command codes and request lengths.
inline constexpr uint8_t kIoctlInput = 3;
inline constexpr uint8_t kReadLong = 128;
inline constexpr uint8_t kReadLongPrefetch = 130;
inline constexpr uint8_t kStopAudio = 133;
inline constexpr std::size_t kIoctlInputBytes = 26;
inline constexpr std::size_t kReadLongBytes = 27;
inline constexpr std::size_t kStopAudioBytes = kHeaderBytes;

// IOCTL INPUT fields.
inline constexpr std::size_t kIoctlMediaDescriptor = 13;
inline constexpr std::size_t kIoctlTransferAddress = 14;  // far pointer to the control block
inline constexpr std::size_t kIoctlTransferCount = 18;    // 16-bit block length
inline constexpr std::size_t kIoctlStartSector = 20;
inline constexpr std::size_t kIoctlVolumeId = 22;

// READ LONG fields.
inline constexpr std::size_t kReadAddressingMode = 13;  // 0 = HSG
inline constexpr std::size_t kReadTransferAddress = 14;
inline constexpr std::size_t kReadSectorCount = 18;  // 16-bit
inline constexpr std::size_t kReadStartSector = 20;  // 32-bit
inline constexpr std::size_t kReadMode = 24;         // 1 = raw, 2352 bytes a sector
inline constexpr std::size_t kReadInterleaveSize = 25;
inline constexpr std::size_t kReadInterleaveSkip = 26;
inline constexpr uint8_t kAddressingHsg = 0;
inline constexpr uint8_t kReadModeRaw = 1;

// Status word bits.
inline constexpr uint16_t kStatusError = 0x8000;
inline constexpr uint16_t kStatusBusy = 0x0200;
inline constexpr uint16_t kStatusDone = 0x0100;

// Driver error codes (low byte of the status word with the error bit).
inline constexpr uint8_t kErrorWriteProtect = 0x00;
inline constexpr uint8_t kErrorUnknownUnit = 0x01;
inline constexpr uint8_t kErrorNotReady = 0x02;
inline constexpr uint8_t kErrorUnknownCommand = 0x03;
inline constexpr uint8_t kErrorCrc = 0x04;
inline constexpr uint8_t kErrorBadRequestLength = 0x05;
inline constexpr uint8_t kErrorSeek = 0x06;
inline constexpr uint8_t kErrorUnknownMedia = 0x07;
inline constexpr uint8_t kErrorSectorNotFound = 0x08;
inline constexpr uint8_t kErrorReadFault = 0x0B;
inline constexpr uint8_t kErrorGeneral = 0x0C;
inline constexpr uint8_t kErrorInvalidDiskChange = 0x0F;

// The status word of a request that failed with `code`.
constexpr uint16_t errorStatus(uint8_t code) {
  return static_cast<uint16_t>(kStatusError | kStatusDone | code);
}

}  // namespace pelkor::request

namespace pelkor::control {

// IOCTL INPUT control block codes and their lengths.
inline constexpr uint8_t kDeviceHeaderAddress = 0;
inline constexpr std::size_t kDeviceHeaderAddressBytes = 5;
inline constexpr uint8_t kDeviceStatus = 6;
inline constexpr std::size_t kDeviceStatusBytes = 5;
inline constexpr uint8_t kMediaChanged = 9;
inline constexpr std::size_t kMediaChangedBytes = 2;
inline constexpr uint8_t kAudioDiskInfo = 10;
inline constexpr std::size_t kAudioDiskInfoBytes = 7;
inline constexpr uint8_t kAudioTrackInfo = 11;
inline constexpr std::size_t kAudioTrackInfoBytes = 7;
inline constexpr uint8_t kAudioStatusInfo = 15;
inline constexpr std::size_t kAudioStatusInfoBytes = 11;

// Field offsets inside the blocks.
inline constexpr std::size_t kHeaderAddressField = 1;  // far address
inline constexpr std::size_t kDeviceStatusField = 1;   // 32-bit parameter bits
inline constexpr std::size_t kMediaChangedField = 1;
inline constexpr std::size_t kDiskLowestTrack = 1;
inline constexpr std::size_t kDiskHighestTrack = 2;
inline constexpr std::size_t kDiskLeadOut = 3;  // Red Book address
inline constexpr std::size_t kTrackNumber = 1;
inline constexpr std::size_t kTrackStart = 2;  // Red Book address
inline constexpr std::size_t kTrackControl = 6;
inline constexpr std::size_t kAudioStatusWord = 1;
inline constexpr std::size_t kAudioPlayStart = 3;
inline constexpr std::size_t kAudioPlayEnd = 7;

inline constexpr uint32_t kDeviceStatusNoDisc = 1u << 11;
inline constexpr uint8_t kTrackControlData = 0x40;
inline constexpr uint16_t kAudioStatusPaused = 0x0001;

inline constexpr uint8_t kMediaNotChanged = 1;
inline constexpr uint8_t kMediaDontKnow = 0;
inline constexpr uint8_t kMediaChangedYes = 0xFF;

// Device header: offsets of the strategy and interrupt routines.
inline constexpr std::size_t kHeaderStrategyOffset = 6;
inline constexpr std::size_t kHeaderInterruptOffset = 8;

}  // namespace pelkor::control

namespace pelkor {

// A Red Book address on the wire: frame, second, minute, 0.
inline RedBookAddress getRedBook(const uint8_t* p) { return {p[2], p[1], p[0]}; }
inline void putRedBook(uint8_t* p, RedBookAddress a) {
  p[0] = a.frame;
  p[1] = a.second;
  p[2] = a.minute;
  p[3] = 0;
}

}  // namespace pelkor
