#pragma once
// The CD audio stream: turns a track range into one continuous, position-error
// corrected byte stream of raw audio, read ahead in overlapping blocks.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cd/sizes.h"
#include "cdrom/cd_device.h"
#include "dos/dos_services.h"
#include "host/host_services.h"
#include "settings/settings.h"
#include "stream/block_queue.h"
#include "stream/overlap_matcher.h"

namespace pelkor {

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

  // The recording starts `samples` samples (4 bytes each) later on the disc
  // than the range's start and ends as much later: a drive whose read offset
  // is +N records exactly with N. Takes effect at the next init().
  void setSampleOffset(int32_t samples) { sampleOffset_ = samples; }
  int32_t sampleOffset() const { return sampleOffset_; }
  // The recording starts that many sectors before the first track's start
  // (never before the disc's first sector): audio hidden before track 1.
  // Takes effect at the next init().
  void setLeadSectors(int32_t sectors) { leadSectors_ = std::max(0, sectors); }
  // The range ends at this HSG sector at the latest (0: where the table of
  // contents ends it): an Enhanced CD's audio ends before its data session.
  // Takes effect at the next init().
  void setRangeEnd(int32_t sector) { rangeEnd_ = std::max(0, sector); }

  [[nodiscard]] bool init(uint8_t fromTrack, uint8_t toTrack);
  void done();

  [[nodiscard]] bool readLong(FarAddress transfer, int32_t startSector, uint16_t sectorCount,
                              bool prefetch);
  void readBlock(std::size_t slot, int32_t startSector, uint16_t sectorCount);
  void readAhead();
  void matchOverlap(std::size_t slot, uint16_t overlap);
  [[nodiscard]] uint16_t countMismatches(const uint8_t* a, const uint8_t* b, uint32_t byteLength,
                                         uint16_t mismatchLimit);
  // Copies the next `count` bytes of the stream (fewer when fewer are
  // queued) to dest; returns how many.
  [[nodiscard]] int32_t take(uint8_t* dest, int32_t count);
  // The same bytes as take(), in the same order and with the same effect on
  // the queue, handed to `sink` as one or more spans of the slot buffers
  // instead of copied. A span stays valid until the next readAhead().
  [[nodiscard]] int32_t takeSpans(int32_t count, SpanSink sink);
  [[nodiscard]] std::string statusText() const;

  // True when nothing is left to read, queued, pre-read or to deliver.
  [[nodiscard]] bool exhausted() const;

  // The truth about a recording, for the end of the run.
  // Sectors recorded as silence because they could not be read.
  uint32_t silencedSectorCount() const { return static_cast<uint32_t>(silencedSectors_.size()); }
  // Their HSG addresses, in the order they were given up on.
  const std::vector<int32_t>& silencedSectors() const { return silencedSectors_; }
  // Blocks whose overlap search found no exact match (errorCount without wrapping).
  uint32_t inexactBlockCount() const { return inexactBlocks_; }
  // The shift in bytes of largest size that a match accepted (0 when none).
  int32_t largestShift() const { return largestShift_; }
  // The drive serves re-reads from a cache larger than the read order can
  // outrun with this pool: shifts may then go unseen.
  bool cacheUncovered() const { return cacheUncovered_; }
  // The cache size found at setup (0: none seen, or the drive reads exactly).
  uint32_t measuredCacheSectors() const { return measuredCache_; }
  // Blocks read out of order per group of the cache counter measures (2 by default).
  std::size_t ccmGroupBlocks() const { return groupSize_; }
  // Blocks read for the recording (pre-reads included, setup's probes not).
  uint64_t blocksRead() const { return blocksRead_; }
  // Sectors asked of the drive so far, setup's probes included.
  uint64_t sectorsRequested() const { return sectorsRequested_; }
  // Pre-read blocks waiting for their predecessor.
  std::size_t pendingPreReads() const { return pendingCount_; }

  // The first track that init() settled on, after clamping to the audio run.
  uint8_t firstRecordedTrack() const { return firstRecordedTrack_; }

  // POSERRORPROTECTION as the stream uses it: at most kMaxOverlapSectors.
  uint16_t overlapSectors() const;

  // The queue of read blocks: slots 0 to queueCount - 1 in stream order.
  const BufferQueue& queue() const { return queue_; }
  // The next new sector to read, and how many are left to read.
  int32_t nextSector() const { return nextSector_; }
  int32_t sectorsLeft() const { return sectorsLeft_; }
  // The recording's length in bytes, as init() worked it out.
  int32_t totalBytes() const { return totalBytes_; }
  // True until the range's first block is queued.
  bool firstRead() const { return firstRead_; }
  // Blocks without an exact match, wrapping at 65536 as the progress shows it.
  uint16_t errorCount() const { return errorCount_; }
  FarAddress requestBlock() const { return requestBlock_; }
  // The last sector of the block matched last: the next block's overlap must hold it.
  const std::array<uint8_t, kSectorBytes>& referenceSector() const { return referenceSector_; }
  // The last overlap search: the best candidate's mismatching words, its
  // compared length in words and its shift in bytes; the words compared by
  // the last countMismatches().
  uint16_t bestMismatch() const { return bestMismatch_; }
  uint16_t bestLength() const { return bestLength_; }
  int16_t bestOffset() const { return bestOffset_; }
  uint16_t comparedLength() const { return comparedLength_; }

 private:
  // Tests build queue states and search results that no short run reaches;
  // nothing in the program defines it.
  friend struct CdStreamTestAccess;

  struct PreRead {
    std::size_t slot = 0;
    uint16_t newSectors = 0;
  };

  [[nodiscard]] bool checkDiscAndRange(uint8_t fromTrack, uint8_t toTrack, int32_t& testLength);
  void applySampleOffset();
  [[nodiscard]] bool testRawRead(int32_t rangeStart, int32_t firstTrackLength);
  void measureCache();
  void outrunCache(std::size_t slot, std::size_t groupBlocks);
  [[nodiscard]] bool probeRead(uint8_t* into, int32_t start, uint16_t count);
  [[nodiscard]] bool readsExactly(int32_t around);
  [[nodiscard]] bool reServes(int32_t probe, int32_t fillFrom, uint32_t fillSectors);
  // Reads sectors first..first+count-1, all inside the disc; false when the
  // request fails. With `findUnreadable`, a failed run is split until the
  // unreadable sectors are known; they become silence, the rest is read.
  void readRun(FarAddress at, uint8_t* into, int32_t first, uint16_t count, bool findUnreadable);
  void readPieces(FarAddress at, int32_t first, uint16_t count, std::vector<bool>& bad);
  void silence(uint8_t* into, int32_t first, uint16_t count);
  [[nodiscard]] bool isPending(std::size_t slot) const;
  [[nodiscard]] std::size_t freeSlotFrom(std::size_t from) const;
  bool allocatePool();
  uint8_t* slotBytes(std::size_t slot) const;
  void swapSlots(std::size_t a, std::size_t b);
  void queueBlock(std::size_t slot, uint16_t overlap, uint16_t newSectors, bool alreadyRead);
  void consoleError(std::string_view text);

  BufferQueue queue_;
  int32_t nextSector_ = 0;
  int32_t sectorsLeft_ = 0;
  int32_t totalBytes_ = 0;
  bool firstRead_ = false;
  uint16_t errorCount_ = 0;
  FarAddress requestBlock_;
  std::array<uint8_t, kSectorBytes> referenceSector_{};
  uint16_t bestMismatch_ = 0;
  uint16_t bestLength_ = 0;
  int16_t bestOffset_ = 0;
  uint16_t comparedLength_ = 0;

  const HostServices& host_;
  DosServices& dos_;
  Settings& settings_;
  CdDevice& device_;
  uint8_t firstRecordedTrack_ = 0;
  // referenceSector_ mapped into far memory, so that READ LONG can fill it.
  uint16_t referenceSegment_ = 0;

  int32_t sampleOffset_ = 0;
  int32_t leadSectors_ = 0;
  int32_t rangeEnd_ = 0;
  uint64_t blocksRead_ = 0;
  int32_t leadOutSector_ = 0;           // HSG address of the lead-out
  uint16_t firstBlockSkip_ = 0;         // bytes of the first block before the recording
  int64_t bytesToDeliver_ = INT64_MAX;  // what take() may still hand out

  // Cache counter measures: a group of blocks is read last to first, so that
  // no block's overlap has been delivered before it is read.
  std::size_t groupSize_ = 2;
  std::array<PreRead, kSlotCount> pending_{};  // index i: the group's block i
  std::size_t groupBlocks_ = 0;                // blocks in the group being read, 0 for none
  std::size_t pendingCount_ = 0;               // pre-read blocks held
  std::size_t nextPreRead_ = 0;                // the group's block read next; 0: its first
  bool groupStartsStream_ = false;
  int32_t fillStart_ = 0;    // sectors far from the range, for reads that
  uint32_t fillLength_ = 0;  // push a short last group's overlap out

  std::vector<int32_t> silencedSectors_;
  int32_t countSilenceFrom_ = INT32_MIN;  // the next block read's first new sector
  uint32_t inexactBlocks_ = 0;
  int32_t largestShift_ = 0;
  bool cacheUncovered_ = false;
  uint32_t measuredCache_ = 0;
  uint64_t sectorsRequested_ = 0;
};

void teletypePrint(const HostServices& host, std::string_view text);

}  // namespace pelkor
