#pragma once
// Sectors through a real drive's READ CD, with C2 error pointers when the
// drive reports them: a sector the drive flags is read again with its run,
// and one that stays flagged is named unreadable, never passed as audio.

#include <cstdint>
#include <span>

#include "discs/drive_commands.h"
#include "stream/sector_reader.h"

namespace pelkor {

class MmcReader : public SectorReader {
 public:
  // Asks the drive whether it reports C2 pointers (MODE SENSE page 2Ah).
  explicit MmcReader(DriveCommands& drive);

  [[nodiscard]] SectorRead read(int32_t first, uint16_t count, std::span<uint8_t> into) override;
  uint64_t sectorsRequested() const override { return sectorsRequested_; }

  bool readsC2() const { return c2_; }
  // Runs read again because the drive flagged a sector of them.
  uint64_t rereads() const { return rereads_; }

 private:
  DriveCommands& drive_;
  bool c2_;
  uint64_t sectorsRequested_ = 0;
  uint64_t rereads_ = 0;
};

}  // namespace pelkor
