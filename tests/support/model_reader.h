#pragma once
// The stream straight on the drive model: the emulated driver in between
// changes nothing the stream sees, and costs time. And the plan of a range
// of whole tracks on such a disc, as a rip of them asks for it.

#include <cstdint>
#include <span>

#include "cd/disc.h"
#include "discs/drive_model.h"
#include "stream/sector_reader.h"
#include "stream/stream_plan.h"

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

// Tracks `first` to `last` (1-based) of `layout`, up to the next track or the
// lead-out, with the default retries; `firstTrackSectors` is track `first`'s
// length.
inline StreamPlan trackRangePlan(const DiscLayout& layout, int first, int last,
                                 int32_t firstTrackSectors) {
  StreamPlan plan;
  plan.firstSector = layout.tracks[std::size_t(first - 1)].startLba;
  const int32_t end = last < static_cast<int>(layout.tracks.size())
                          ? layout.tracks[std::size_t(last)].startLba
                          : layout.leadOutLba;
  plan.sectors = end - plan.firstSector;
  plan.leadOutSector = layout.leadOutLba;
  plan.firstTrackSectors = firstTrackSectors;
  plan.audioStart = 0;
  plan.audioEnd = layout.leadOutLba;
  plan.retries = 5;
  return plan;
}

}  // namespace pelkor
