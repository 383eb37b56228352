#pragma once
// The CD audio stream: turns a plan's range of sectors into one continuous,
// position-error corrected byte stream of raw audio, read ahead in
// overlapping blocks through a SectorReader into the buffers it is given.
// It prints nothing and reads no settings: what it found is in its reports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "stream/block_queue.h"
#include "stream/block_reader.h"
#include "stream/ccm_scheduler.h"
#include "stream/landing_window.h"
#include "stream/overlap_matcher.h"
#include "stream/sector_reader.h"
#include "stream/stream_plan.h"

namespace pelkor {

// What setup() found, in the order it found it.
struct StreamSetup {
  std::size_t buffers = 0;
  // Fewer than 3 buffers: no room for a block, its successor and one being read.
  bool memoryError = false;
  // Fewer than 4: no spare buffer for a block read out of order, so this
  // stream runs without the cache counter measures.
  bool ccmOffForLowBuffers = false;
  // The plan's overlap was cut to kMaxOverlapSectors.
  bool overlapLimited = false;
  // The drive refused raw reads: no sector tried (of the first track, then
  // across the audio run) read, and none failed on the disc itself.
  bool rawReadsRefused = false;
  // The cache probe's findings (nothing without the cache counter measures).
  uint32_t measuredCacheSectors = 0;
  bool cacheUncovered = false;

  bool started() const { return !memoryError && !rawReadsRefused; }
};

// The truth about a recording, for the end of the run.
struct StreamDamage {
  // Sectors recorded as silence because they could not be read, by HSG
  // address in the order they were given up on.
  std::vector<int32_t> silencedSectors;
  // Blocks whose overlap search found no exact match.
  uint32_t inexactBlocks = 0;
  // The accepted shift of largest size, in bytes (0 when none).
  int32_t largestShift = 0;
  // The drive's cache is larger than the read order can outrun with this
  // pool: shifts may have gone unseen.
  bool cacheUncovered = false;
  // The cache size found at setup (0: none seen, or the drive reads exactly).
  uint32_t measuredCacheSectors = 0;
  // Blocks read out of order per group of the cache counter measures.
  std::size_t ccmGroupBlocks = 2;
  // Blocks read for the recording (pre-reads included, setup's probes not).
  uint64_t blocksRead = 0;
  // Sectors asked of the drive, setup's probes included.
  uint64_t sectorsRequested = 0;
  // Bytes the recording lacks of its planned length: the stream ran dry
  // before the alignment's shifts were made up for.
  int64_t missingBytes = 0;
  // Silent, constant or periodic stretches whose overlaps matched at shifts
  // too close together to tell apart on a drive that lands off target: the
  // audio after each may be shifted.
  uint32_t unsettledStretches = 0;

  // Failed read requests that a retry read whole, and those every retry
  // failed too.
  uint32_t rescuedReads = 0;
  uint32_t unrescuedReads = 0;
  // Requests given up whole (ACTONCDREADERROR 0): readable sectors among
  // them may have become silence too.
  uint32_t requestsGivenUpWhole = 0;
  // Blocks without an exact match that a re-read matched exactly (those it
  // did not are in inexactBlocks).
  uint32_t rescuedBlocks = 0;
  // The anchored start on a drive that lands off target: the copies of the
  // range's first block that were aligned, and how far their landings
  // spread, in bytes (no copies: the start was not anchored).
  uint32_t startCopies = 0;
  int32_t startSpread = 0;
  // Those copies did not prove where the drive's target lies, so the whole
  // recording may lie off it by up to half their spread (or, with copies
  // that landed beyond a sector's reach, further); how many did not place.
  bool startUnproven = false;
  uint32_t startBeyondReach = 0;
  // Sectors read for the copies that prove where the drive's target lies,
  // their turns of the cache included.
  uint64_t proofSectors = 0;
  // Stretches after which the position was settled by copies, and those
  // where it could not be (counted in inexactBlocks too).
  uint32_t settledStretches = 0;
  uint32_t unsettledBlocks = 0;
  // Bytes before the lead-out recorded as silence: the last read landed
  // early at every try; and after the disc's start: the first read landed
  // late at every try.
  int64_t earlyEndBytes = 0;
  int64_t lateStartBytes = 0;
  // Reads that were to turn the drive's cache over (or make up for a short
  // group) but found too few sectors clear of the stream, on a disc too
  // short for them: a block read after one may have been served cached
  // sectors, and its position error gone unseen.
  uint32_t shortFills = 0;
  // Where the counts above of inexact, rescued and unplaced blocks, retried
  // reads and stretches arose, one event each: the stream's events, then
  // the retries'.
  std::vector<DamageEvent> events{};

  // Whether the recording may not be the disc's exact bytes, from its first
  // to its last: what the run must warn of.
  bool warned() const {
    return !silencedSectors.empty() || inexactBlocks > 0 || missingBytes > 0 ||
           unsettledStretches > 0 || earlyEndBytes > 0 || lateStartBytes > 0 || shortFills > 0 ||
           startUnproven;
  }
};

// How far the damage had come at one point of a recording, so that one which
// ends there is reported as it then stood.
struct DamageMark {
  std::size_t silencedSectors = 0;
  uint32_t inexactBlocks = 0;
  int32_t largestShift = 0;
  uint64_t blocksRead = 0;
  uint64_t sectorsRequested = 0;
  std::size_t streamEvents = 0;
  std::size_t readEvents = 0;
};

// Where the reading stands.
struct ReadPosition {
  int32_t nextSector = 0;      // the next new sector to read
  int32_t sectorsLeft = 0;     // new sectors still to read
  std::size_t heldBlocks = 0;  // pre-read blocks waiting for their predecessor
};

class CdStream {
 public:
  // `blocks` are the buffers of kBlockBytes read into (at most kSlotCount of
  // them); they and `reader` must outlive the stream.
  CdStream(const StreamPlan& plan, SectorReader& reader,
           std::span<const std::span<uint8_t>> blocks);
  CdStream(const CdStream&) = delete;
  CdStream& operator=(const CdStream&) = delete;

  // Once, before anything is read: checks the buffers, tests raw reading
  // and probes the drive's cache. Nothing else may be called unless the
  // report says the stream started.
  [[nodiscard]] StreamSetup setup();

  // Reads the next block (or, with the cache counter measures, a block of
  // the group ahead) when a buffer is free and sectors are left.
  void readAhead();
  // Copies the next `count` bytes of the stream (fewer when fewer are
  // queued) to dest; returns how many.
  [[nodiscard]] int32_t take(uint8_t* dest, int32_t count);
  // The same bytes as take(), with the same effect on the queue, handed to
  // `sink` as spans of the block buffers instead of copied. A span stays
  // valid until the next readAhead().
  [[nodiscard]] int32_t takeSpans(int32_t count, SpanSink sink);
  // Spare buffers of kBlockBytes (they must outlive the stream): with them,
  // spans handed out stay valid across reads until releaseSpans(), as long
  // as spansOutliveReads() says so.
  void keepSpansWith(std::span<const std::span<uint8_t>> spares) { queue_.addSpares(spares); }
  void releaseSpans() { queue_.releaseSpans(); }
  // The progress line's 13 status characters.
  [[nodiscard]] std::string statusText() const { return tally_.statusText(); }
  // True when nothing is left to read, queued, pre-read or to deliver.
  [[nodiscard]] bool exhausted() const;

  // The recording's length in bytes: the plan's sectors.
  int32_t totalBytes() const { return totalBytes_; }
  [[nodiscard]] StreamDamage damage() const;
  [[nodiscard]] DamageMark damageMark() const;
  // The damage as it stood at `mark`.
  [[nodiscard]] StreamDamage damageAt(const DamageMark& mark) const;
  const BlockQueue& queue() const { return queue_; }
  ReadPosition position() const { return {nextSector_, sectorsLeft_, ccm_.heldCount()}; }

 private:
  [[nodiscard]] bool testRawRead();
  void applySampleOffset();
  // What the copies of an ambiguous block found.
  enum class Settling { none, settled, featureless, failed };

  void readBlock(std::size_t slot, int32_t start, uint16_t sectors, int32_t firstNew);
  void rereadBlock(std::size_t slot, int32_t start, uint16_t sectors, int32_t firstNew);
  void clearReread(std::size_t slot);
  void queueBlock(std::size_t slot, uint16_t overlap, uint16_t newSectors, bool alreadyRead);
  [[nodiscard]] OverlapMatch placeBlock(std::size_t slot, int32_t first, uint16_t sectors,
                                        uint16_t overlap, OverlapMatch match, Settling& settling);
  [[nodiscard]] bool wantsReread(const OverlapMatch& match, int32_t first, uint16_t sectors) const;
  [[nodiscard]] uint16_t rereadsAllowed(bool atTheDiscsEdge) const;
  [[nodiscard]] bool unanchoredStartProven() const;
  [[nodiscard]] int64_t earlyEndBytes(const OverlapMatch& match, int32_t first,
                                      uint16_t sectors) const;
  void keepGoodReference(const OverlapMatch& match, int32_t first, uint16_t overlap);
  bool groupLeavesCopyBuffer(std::size_t slot) const;
  void outrunCache(std::size_t slot, std::size_t groupBlocks);
  void fillFrom(std::span<uint8_t> buffer, uint32_t fill, int32_t avoidFirst = 0,
                int32_t avoidEnd = 0);
  void readOnForLength();
  void trackLanding(const OverlapMatch& match, Settling settling, int32_t firstNew);

  // Copies (position_consensus.cpp).
  [[nodiscard]] std::optional<int32_t> anchorStart(std::size_t slot, int32_t first,
                                                   uint16_t sectors);
  [[nodiscard]] LandingWindow startCopies(std::span<uint8_t> copy, int32_t reference,
                                          uint16_t sectors);
  [[nodiscard]] std::optional<int32_t> ownLanding(std::size_t slot, uint16_t sectors) const;
  void copyUntilProven(std::span<uint8_t> copy, std::span<const uint8_t> block, int32_t first,
                       int32_t blockLanding, LandingWindow& copies);
  [[nodiscard]] Settling settleBlock(std::size_t slot, int32_t first, uint16_t sectors,
                                     uint16_t overlap, OverlapMatch& match);
  [[nodiscard]] bool settleWanted(const OverlapMatch& match) const;
  [[nodiscard]] std::optional<int32_t> copyLanding(std::span<uint8_t> copy, const uint8_t* sector,
                                                   int32_t lba);
  [[nodiscard]] bool readCopy(std::span<uint8_t> into, int32_t start, uint16_t count,
                              bool turnCache);
  [[nodiscard]] bool cacheMayServe() const;
  [[nodiscard]] std::span<uint8_t> copyBuffer(std::size_t busySlot) const;
  [[nodiscard]] bool readsOnForLength() const;
  [[nodiscard]] std::size_t freeSlotFrom(std::size_t from) const;

  const StreamPlan plan_;
  const uint16_t overlap_;
  SectorReader& reader_;
  BlockQueue queue_;
  BlockReader blocks_;
  OverlapMatcher matcher_;
  OverlapTally tally_;
  CcmScheduler ccm_;  // off until setup() finds it wanted

  int32_t nextSector_ = 0;
  int32_t sectorsLeft_ = 0;
  int32_t totalBytes_ = 0;
  bool firstRead_ = true;               // until the range's first block is queued
  uint16_t firstBlockSkip_ = 0;         // bytes of the first block before the recording
  int64_t bytesToDeliver_ = INT64_MAX;  // what take() may still hand out
  int64_t queuedBytes_ = 0;             // stream bytes the queued blocks hold
  int lengthReads_ = 0;                 // reads past the range's end so far
  // Where the last queued block's data lay against its sectors, in bytes:
  // an ambiguous overlap keeps the next block there.
  int32_t landing_ = 0;
  bool unsettled_ = false;  // the last block's ambiguity could not be told apart
  uint32_t unsettledStretches_ = 0;

  // The drive lands off target: the start is anchored by copies.
  bool anchorWanted_ = false;
  // The landings seen, against the stream's frame.
  LandingWindow window_;
  // The last sector found at one shift only, its HSG address and the
  // landing it was delivered with: where copies find the frame again.
  std::array<uint8_t, kSectorBytes> goodReference_{};
  int32_t goodSector_ = 0;
  int32_t goodLanding_ = 0;
  bool haveGood_ = false;

  uint32_t rescuedBlocks_ = 0;
  uint32_t startCopies_ = 0;
  int32_t startSpread_ = 0;
  // The anchored start's copies did not prove where the drive's target lies;
  // how many of them could not be placed at all.
  bool startUnproven_ = false;
  bool anchored_ = false;  // the range's first block was placed by copies
  uint32_t startBeyondReach_ = 0;
  uint64_t proofSectors_ = 0;  // read by the copies that prove a landing
  uint32_t settledStretches_ = 0;
  uint32_t unsettledBlocks_ = 0;
  int64_t earlyEndBytes_ = 0;
  int64_t lateStartBytes_ = 0;
  uint32_t shortFills_ = 0;
  bool turnOverPending_ = false;  // a re-read left a block's end cached
  std::vector<DamageEvent> events_;
};

}  // namespace pelkor
