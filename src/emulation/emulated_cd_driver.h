#pragma once
// One CD-ROM device driver serving every configured drive as a subunit. It
// decodes request records byte for byte from far memory, answers with driver
// status words, and tells an observer, when one is attached, of every request
// with the route it came by.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "discs/disc_source.h"
#include "dos/far_call_table.h"
#include "dos/far_memory.h"

namespace pelkor {

enum class RequestRoute { mscdex, direct };

// One answered request, as an observer sees it.
struct RequestLogEntry {
  RequestRoute route = RequestRoute::direct;
  uint16_t driveNumber = 0;  // the mscdex route only
  uint8_t subunit = 0;
  uint8_t command = 0;
  uint8_t controlCode = 0;  // IOCTL: byte 0 of the control block
  uint16_t transferCount = 0;
  uint8_t addressingMode = 0;
  uint8_t readMode = 0;
  int32_t startSector = 0;
  uint16_t sectorCount = 0;
  FarAddress transfer;
  uint16_t status = 0;
};

class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual void requestDone(const RequestLogEntry& entry) = 0;
};

// Device parameter bits of the Device Status answer, besides "no disc".
namespace deviceStatus {
inline constexpr uint32_t kDoorUnlocked = 1u << 1;
inline constexpr uint32_t kCookedAndRaw = 1u
                                          << 2;  // raw reading supported (bit 3 clear: read only)
inline constexpr uint32_t kAudioPlay = 1u << 4;  // data read and audio play supported
inline constexpr uint32_t kPrefetch = 1u << 7;
inline constexpr uint32_t kRedBookAddressing = 1u << 9;  // HSG and Red Book addressing
}  // namespace deviceStatus

class EmulatedCdDriver {
 public:
  // Offsets of the routines inside the device header's segment.
  static constexpr uint16_t kStrategyOffset = 0x0040;
  static constexpr uint16_t kInterruptOffset = 0x0050;
  static constexpr std::size_t kHeaderRegionBytes = 0x60;

  EmulatedCdDriver(FarMemory& memory, FarCallTable& farCalls,
                   std::vector<std::unique_ptr<DiscSource>> units);
  ~EmulatedCdDriver();
  EmulatedCdDriver(const EmulatedCdDriver&) = delete;
  EmulatedCdDriver& operator=(const EmulatedCdDriver&) = delete;

  // The device header in far memory: bytes 6 and 8 hold the offsets of the
  // strategy and interrupt routines in the header's segment.
  FarAddress deviceHeader() const { return header_; }
  FarAddress strategyEntry() const { return {kStrategyOffset, header_.segment}; }
  FarAddress interruptEntry() const { return {kInterruptOffset, header_.segment}; }

  FarMemory& memory() const { return memory_; }
  std::size_t unitCount() const { return units_.size(); }
  DiscSource& unit(std::size_t index) { return *units_.at(index); }

  // Carries out the request at `request` and fills in its status word. A
  // request whose header lies outside mapped memory is dropped (and observed).
  void execute(FarAddress request, RequestRoute route, uint16_t driveNumber = 0);

  // Null detaches; the program runs with none, so a long rip keeps no record.
  void setObserver(RequestObserver* observer) { observer_ = observer; }

 private:
  uint16_t dispatch(FarAddress request, const uint8_t* header, RequestLogEntry& entry);
  uint16_t ioctlInput(const uint8_t* req, DiscSource& source, RequestLogEntry& entry);
  uint16_t answerHeaderAddress(DiscSource& source, uint8_t* answer);
  uint16_t answerDeviceStatus(DiscSource& source, uint8_t* answer);
  uint16_t answerMediaChanged(DiscSource& source, uint8_t* answer);
  uint16_t answerAudioDiskInfo(DiscSource& source, uint8_t* answer);
  uint16_t answerAudioTrackInfo(DiscSource& source, uint8_t* answer);
  uint16_t answerAudioStatusInfo(DiscSource& source, uint8_t* answer);

  struct Query {
    uint8_t code;
    std::size_t blockBytes;
    bool needsDisc;
    uint16_t (EmulatedCdDriver::*answer)(DiscSource& source, uint8_t* answer);
  };
  static const Query kQueries[];
  static constexpr std::size_t kLargestControlBlock = 16;
  uint16_t readLong(const uint8_t* req, DiscSource& source, RequestLogEntry& entry);

  FarMemory& memory_;
  FarCallTable& farCalls_;
  std::vector<std::unique_ptr<DiscSource>> units_;
  std::vector<uint8_t> headerBytes_;
  FarAddress header_;
  FarAddress pending_;  // ES:BX stored by the strategy routine
  RequestObserver* observer_ = nullptr;
};

}  // namespace pelkor
