#pragma once
// The MMC commands of a real drive that the DOS driver's requests do not
// carry: READ CD with C2 error pointers and with the Q sub-channel, the
// drive's capabilities, its speed and its tray. Images have none.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cd/q_subchannel.h"

namespace pelkor {

// What one READ CD delivered.
struct CdRead {
  // The drive delivered every sector of the run.
  bool ok = true;
  // The sectors, as indexes from the run's first, whose C2 error pointers
  // the drive set: their bytes are not what the disc holds.
  std::vector<uint16_t> flagged;
  // When !ok: the sector the drive's sense data named as unreadable, as an
  // index from the run's first, when it named one inside the run.
  std::optional<uint16_t> failedAt;
};

// What a drive says of itself (INQUIRY's names, their padding taken off);
// an image is no device and says nothing.
struct DriveIdentity {
  std::string vendor;
  std::string model;
  std::string revision;
  bool device = false;
};

class DriveCommands {
 public:
  virtual ~DriveCommands() = default;

  virtual DriveIdentity identity() = 0;

  // MODE SENSE page 2Ah: the drive can report C2 error pointers with READ
  // CD. Asked of the drive once.
  virtual bool reportsC2() = 0;

  // READ CD of `count` CD-DA sectors from LBA `lba` into `into` (count *
  // 2352 bytes), with the C2 error pointers when `c2`.
  virtual CdRead readCd(int32_t lba, uint16_t count, bool c2, std::span<uint8_t> into) = 0;

  // The Q sub-channel frames of `count` sectors from `lba`, as the disc
  // carries them, with their P flags where the drive gives raw P-W, read
  // in one READ CD; empty when the read fails or the drive gives no
  // sub-channel.
  virtual std::vector<QSector> qFrames(int32_t lba, uint16_t count) = 0;

  // SET CD SPEED to `times` times the audio speed; nullopt: the drive's
  // maximum. False when the drive refuses.
  virtual bool setSpeed(std::optional<unsigned> times) = 0;

  // Opens the tray; false when the drive refuses.
  virtual bool eject() = 0;
};

}  // namespace pelkor
