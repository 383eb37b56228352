#pragma once
// The stream straight on the drive model: the emulated driver in between
// changes nothing the stream sees, and costs time.

#include <cstdint>
#include <span>

#include "discs/drive_model.h"
#include "stream/sector_reader.h"

namespace pelkor {

class ModelReader : public SectorReader {
 public:
  explicit ModelReader(DriveModel& drive) : drive_(drive) {}
  SectorRead read(int32_t first, uint16_t count, std::span<uint8_t> into) override {
    requested_ += count;
    return drive_.readAudio(first, count, into.data()).ok() ? SectorRead::success()
                                                            : SectorRead::failure();
  }
  uint64_t sectorsRequested() const override { return requested_; }

 private:
  DriveModel& drive_;
  uint64_t requested_ = 0;
};

}  // namespace pelkor
