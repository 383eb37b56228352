#include "drive/mmc_reader.h"

namespace pelkor {
namespace {

// A flagged run is read this many times more: a sector that a dust speck or
// a wobble spoilt once comes back clean, a damaged one stays flagged.
constexpr int kFlaggedRereads = 2;

}  // namespace

MmcReader::MmcReader(DriveCommands& drive) : drive_(drive), c2_(drive.reportsC2()) {}

SectorRead MmcReader::read(int32_t first, uint16_t count, std::span<uint8_t> into) {
  sectorsRequested_ += count;
  CdRead got = drive_.readCd(first, count, c2_, into);
  // The whole run again, not the flagged sectors alone: a drive that lands
  // off target lands differently on every read, so the run's bytes must
  // come from one read.
  for (int again = 0; again < kFlaggedRereads && got.ok && !got.flagged.empty(); ++again) {
    ++rereads_;
    sectorsRequested_ += count;
    got = drive_.readCd(first, count, c2_, into);
  }
  if (got.ok && got.flagged.empty()) return SectorRead::success();
  if (got.ok) return {false, got.flagged};
  if (got.failedAt) return {false, {*got.failedAt}};
  return SectorRead::failure();
}

}  // namespace pelkor
