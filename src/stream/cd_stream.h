#pragma once
// The CD audio stream: turns a track range into one continuous, position-error
// corrected byte stream of raw audio, read ahead in overlapping blocks.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cdrom/cd_device.h"
#include "dos/bytes.h"
#include "dos/dos_services.h"
#include "host/host_services.h"
#include "settings/settings.h"

namespace pelkor {

inline constexpr std::size_t kSlotCount = 128;
// Above this the overlap search would read past a block buffer.
inline constexpr uint16_t kMaxOverlapSectors = 13;

struct BufferQueue {
  std::array<FarAddress, kSlotCount> slotBuffer{};  // null where the slot has none
  std::array<uint16_t, kSlotCount> slotSectors{};
  std::array<uint16_t, kSlotCount> slotStart{};
  int16_t queueCount = 0;
  uint16_t readOffset = 0;
};

class CdStream {
 public:
  CdStream(const HostServices& host, DosServices& dos, Settings& settings, CdDevice& device);
  ~CdStream();
  CdStream(const CdStream&) = delete;
  CdStream& operator=(const CdStream&) = delete;

  bool init(uint8_t fromTrack, uint8_t toTrack);
  void done();

  bool readLong(FarAddress transfer, int32_t startSector, uint16_t sectorCount, bool prefetch);
  void readBlock(std::size_t slot, int32_t startSector, uint16_t sectorCount);
  void readAhead();
  void matchOverlap(std::size_t slot, uint16_t overlap);
  uint16_t countMismatches(const uint8_t* a, const uint8_t* b, uint32_t byteLength,
                           uint16_t mismatchLimit);
  int32_t take(uint8_t* dest, int32_t count);
  std::string statusText() const;

  // True when nothing is left to read, queued or pre-read.
  bool exhausted() const;

  // The first track that init() settled on, after clamping to the audio run.
  uint8_t firstRecordedTrack() const { return firstRecordedTrack_; }

  // POSERRORPROTECTION as the stream uses it: at most kMaxOverlapSectors.
  uint16_t overlapSectors() const;

  BufferQueue queue;
  int32_t nextSector = 0;
  int32_t sectorsLeft = 0;
  int32_t totalBytes = 0;
  int16_t ccmSlot = 0;
  bool firstRead = false;
  uint16_t errorCount = 0;
  FarAddress requestBlock;
  std::array<uint8_t, kSectorBytes> referenceSector{};
  uint16_t bestMismatch = 0;
  uint16_t bestLength = 0;
  int16_t bestOffset = 0;
  uint16_t comparedLength = 0;

 private:
  bool allocatePool();
  uint8_t* slotBytes(std::size_t slot) const;
  void swapSlots(std::size_t a, std::size_t b);
  void queueBlock(std::size_t slot, uint16_t overlap, uint16_t newSectors, bool alreadyRead);
  void consoleError(std::string_view text);

  const HostServices& host_;
  DosServices& dos_;
  Settings& settings_;
  CdDevice& device_;
  uint8_t firstRecordedTrack_ = 0;
  // referenceSector mapped into far memory, so that READ LONG can fill it.
  uint16_t referenceSegment_ = 0;
};

void teletypePrint(const HostServices& host, std::string_view text);

}  // namespace pelkor
