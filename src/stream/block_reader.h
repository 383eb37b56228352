#pragma once
// One block's sectors from a SectorReader, and the read-error policy: what an
// unreadable sector becomes, and which sectors are asked for at all. A
// failed request is tried again a few times before the policy applies.

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "stream/sector_reader.h"

namespace pelkor {

// What the stream had to do again, or could not do, for one block or read.
enum class DamageKind : uint8_t {
  inexactBlock,      // no exact match, re-reads or not
  rescuedBlock,      // no exact match at first, a re-read matched exactly
  rescuedRead,       // a failed request a retry read whole
  unrescuedRead,     // a failed request every retry failed too
  settledStretch,    // copies settled the position after an ambiguous stretch
  unplacedBlock,     // copies could not place an ambiguous block
  unsettledStretch,  // an ambiguous stretch ended without being settled
};

// One such event, at the HSG address where the block's (or read's) new
// sectors start: enough to tell which track it belongs to.
struct DamageEvent {
  int32_t lba = 0;
  DamageKind kind = DamageKind::inexactBlock;

  bool operator==(const DamageEvent&) const = default;
};

class BlockReader {
 public:
  // Sectors from `leadOutSector` on are never asked for; a block's failed
  // request is asked for again up to `retries` times.
  BlockReader(SectorReader& reader, int32_t leadOutSector, uint16_t retries = 0)
      : reader_(reader), leadOutSector_(leadOutSector), retries_(retries) {}

  // Reads `count` sectors (at most a block's) from HSG sector `start` into
  // the start of `block`. Sectors before the disc's first or from the
  // lead-out on are silence without a request. With `findUnreadable`, a
  // failed read is split until its unreadable sectors are known: they become
  // silence and the rest is read; without, the failed request is silence as
  // a whole. Silenced sectors from `countFrom` on are recorded (those before
  // it were delivered with the block before).
  void read(std::span<uint8_t> block, int32_t start, uint16_t count, bool findUnreadable,
            int32_t countFrom = INT32_MIN);

  // The sectors recorded as silence, in the order they were given up on.
  const std::vector<int32_t>& silenced() const { return silenced_; }
  // Blocks read (a read of no sectors is none).
  uint64_t blocksRead() const { return blocksRead_; }

  struct Retries {
    uint32_t rescued = 0;    // failed requests that a retry read whole
    uint32_t unrescued = 0;  // failed requests that every retry failed too
    // Requests given up as a whole under the policy: readable sectors among
    // them may have become silence too.
    uint32_t givenUpWhole = 0;
  };
  const Retries& retries() const { return tally_; }
  // The retries' outcomes, one event each, in the order they happened.
  const std::vector<DamageEvent>& events() const { return events_; }

 private:
  bool readSectors(std::span<uint8_t> into, int32_t first, uint16_t count);
  SectorRead readRetried(std::span<uint8_t> into, int32_t first, uint16_t count, int32_t countFrom);
  void readRun(std::span<uint8_t> into, int32_t first, uint16_t count, bool findUnreadable,
               int32_t countFrom);
  void readPieces(std::span<uint8_t> into, int32_t first, uint16_t count, std::vector<bool>& bad);
  void silence(std::span<uint8_t> into, int32_t first, uint16_t count, int32_t countFrom);

  SectorReader& reader_;
  int32_t leadOutSector_;
  uint16_t retries_;
  Retries tally_;
  std::vector<int32_t> silenced_;
  std::vector<DamageEvent> events_;
  uint64_t blocksRead_ = 0;
};

}  // namespace pelkor
