#pragma once
// A real drive's MMC commands through libcdio's mmc layer.

#include "discs/cdio_handle.h"
#include "discs/drive_commands.h"

namespace pelkor {

class MmcDrive : public DriveCommands {
 public:
  // `handle` is the drive's handle as its source holds it; the source may
  // replace it (after a change of disc), and the commands use the new one.
  explicit MmcDrive(const CdioHandle& handle) : handle_(handle) {}

  DriveIdentity identity() override;
  bool reportsC2() override;
  CdRead readCd(int32_t lba, uint16_t count, bool c2, std::span<uint8_t> into) override;
  std::vector<QSector> qFrames(int32_t lba, uint16_t count) override;
  bool setSpeed(std::optional<unsigned> times) override;
  bool eject() override;

 private:
  // READ CD of `count` sectors with the sub-channel `selection` (raw P-W or
  // formatted Q); their Q frames into `frames`.
  bool readSubchannel(int32_t lba, uint16_t count, uint8_t selection, std::vector<QSector>& frames);

  const CdioHandle& handle_;
  std::optional<bool> reportsC2_;
  bool formattedQOnly_ = false;  // the drive refused raw P-W sub-channel
  std::vector<uint8_t> buffer_;  // sectors with their C2 pointers or sub-channel
};

}  // namespace pelkor
