#pragma once
// The read order of the cache counter measures. A drive that serves a re-read
// from its cache returns a block's overlap as it first delivered it, wherever
// its head lands this time, and so hides the position error of the sectors
// after it. A group of blocks is therefore read last to first: each block is
// read before the one whose end it overlaps, and is held until that one is
// queued. The group's size and the reads that make up for a short group come
// from the cache the probe found.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "stream/block_queue.h"

namespace pelkor {

// What the cache probe found, and the group that outruns it.
struct CacheMeasure {
  // The cache's size in sectors (0: none seen, or the drive reads exactly).
  uint32_t measuredSectors = 0;
  // Larger than a group of every buffer can outrun: shifts may go unseen.
  bool uncovered = false;
  // Blocks a group reads out of order.
  std::size_t groupBlocks = 2;
  // The cache holds more than a block's new sectors: the stream's first block
  // is read in a group too, and a group shorter than the others is made up
  // for with reads of the fill sectors: outside the range where the disc has
  // room for them, otherwise among the range's sectors away from the stream.
  bool groupStartsStream = false;
  int32_t fillStart = 0;
  uint32_t fillLength = 0;
  // The drive was seen to land off target.
  bool offTarget = false;
  // The drive caches sectors after a read before they are asked for: a
  // later read may start in them and go on from a seek of its own, so every
  // read of the stream is preceded by a fill that turns the cache over.
  bool readsAhead = false;
  // The drive landed on target every time: no position error to hide, so
  // the blocks may be read in order.
  bool exact = false;
  // Sectors behind and ahead of the stream's next new sector that a fill
  // passes over (both 0: the fill region lies outside the range). Those
  // behind it the stream delivered after the overlap a fill must push out
  // of the cache, so a fill of them pushes it no further; those ahead would
  // still be cached, as the fill delivered them, when the stream reads them.
  uint32_t fillClearBehind = 0;
  uint32_t fillClearAhead = 0;
  // The probes' last reads may be of sectors the stream reads first, and no
  // sectors far from them were left to turn the cache over: a fill does
  // that before the stream starts.
  bool turnOverFirst = false;
};

class CcmScheduler {
 public:
  // Off: no step is ever a pre-read.
  CcmScheduler() = default;
  explicit CcmScheduler(const CacheMeasure& measure) : on_(true), measure_(measure) {}

  // A pre-read due now: block `index` of the group, whose new sectors start
  // `newSectorsBefore` sectors after the stream's next new sector.
  struct PreRead {
    std::size_t index = 0;
    int32_t newSectorsBefore = 0;
    uint16_t newSectors = 0;
  };
  // Begins a group when none is under way (at the stream's start only when
  // groups start the stream) and returns the pre-read this step makes, if
  // any. `firstNew` and `fullNew` are the new sectors of the group's first
  // block and of every block after it.
  [[nodiscard]] std::optional<PreRead> nextPreRead(int32_t sectorsLeft, bool streamStart,
                                                   int32_t firstNew, int32_t fullNew);
  // The pre-read that nextPreRead() asked for was read into `slot`.
  void hold(const PreRead& read, std::size_t slot);

  // True when `slot` holds a pre-read block not yet queued.
  [[nodiscard]] bool holds(std::size_t slot) const;
  // The queue moved a slot's buffer from `from` to `to`: a block held there moves along.
  void slotMoved(std::size_t from, std::size_t to);
  std::size_t heldCount() const { return heldCount_; }

  // Blocks in the group under way; 0 when none is.
  std::size_t groupBlocks() const { return groupBlocks_; }
  struct Held {
    std::size_t slot = 0;
    uint16_t newSectors = 0;
  };
  // Block `index` (1 to groupBlocks() - 1) as it is held now, then released
  // once it is queued; endGroup() when the whole group is.
  Held held(std::size_t index) const { return held_[index]; }
  void release(std::size_t index);
  void endGroup();

  // Sectors to read from fillStart() before the head block of a group of
  // `blocks`, so that its overlap has left the cache as in a full group.
  [[nodiscard]] uint32_t outrunSectors(std::size_t blocks, int32_t fullNew) const;
  // The next run of fill sectors, at most `count` (and at most a block),
  // with the stream's next new sector at `streamAt`: each fill goes on where
  // the last one ended, round the fill region, so that sectors still cached
  // from the last fill cannot pass for new ones, and passes over the
  // sectors kept clear round the stream. No sectors: none are clear.
  struct FillRun {
    int32_t first = 0;
    uint16_t sectors = 0;
  };
  [[nodiscard]] FillRun nextFillRun(uint32_t count, int32_t streamAt);
  // The fill region's sectors not kept clear round `streamAt`.
  [[nodiscard]] uint32_t clearFillSectors(int32_t streamAt) const;

  const CacheMeasure& measure() const { return measure_; }

 private:
  bool on_ = false;
  CacheMeasure measure_;
  std::array<Held, kSlotCount> held_{};  // index i: the group's block i
  std::size_t groupBlocks_ = 0;
  std::size_t heldCount_ = 0;
  std::size_t nextPreRead_ = 0;  // the group's block read next; 0: its first
  uint32_t fillCursor_ = 0;      // where the next fill starts in the fill region

  // The sectors kept clear round `streamAt`, as positions in the region:
  // [first, second), empty when none are.
  [[nodiscard]] std::pair<uint32_t, uint32_t> keptClear(int32_t streamAt) const;
};

}  // namespace pelkor
