#pragma once
// What stands behind an emulated CD-ROM drive: a disc image, a real drive, a
// synthetic disc in memory, or a drive model that adds hardware faults on top
// of one of those. Addresses are LBAs (HSG sectors, 0 = 00:02:00).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cd/disc.h"
#include "cd/result.h"
#include "discs/drive_commands.h"

namespace pelkor {

enum class AudioPlay { stopped, playing, paused };

// Whether the disc was changed since the last question.
enum class MediaChange { notChanged, unknown, changed };

class DiscSource {
 public:
  virtual ~DiscSource() = default;

  // What the user named it by: an image path or a device such as /dev/sr0.
  virtual std::string name() const = 0;

  // The drive's vendor, model and revision where it tells them; empty for images.
  virtual std::string model() { return {}; }
  virtual DriveIdentity identity() { return {}; }

  // False when the tray is open or holds no disc.
  virtual bool discPresent() = 0;

  // The table of contents; nullopt when it cannot be read. Where asking for
  // them costs (a drive searches the sub-channel for each), the ISRCs and the
  // media catalogue number are left out: addIdentifiers() adds them.
  [[nodiscard]] virtual std::optional<DiscLayout> layout() = 0;

  // Fills in the ISRCs and the catalogue number of `disc` (this source's
  // layout) where layout() left them out, and a drive's pregaps from its
  // sub-channel; sources that give them there do nothing.
  virtual void addIdentifiers(DiscLayout& disc) { (void)disc; }

  // Reads `count` raw 2352-byte sectors from `lba` into `out`. A read that
  // touches a sector the source cannot deliver fails and its reason says why;
  // `out` may then hold anything.
  virtual Result<void> readAudio(int32_t lba, uint32_t count, uint8_t* out) = 0;

  // Sources that cannot change answer notChanged.
  virtual MediaChange mediaChanged() { return MediaChange::notChanged; }

  virtual AudioPlay audioPlay() { return AudioPlay::stopped; }
  virtual void stopAudio() {}

  // A real drive's own commands; null for images, synthetic discs and drive
  // models, which the DOS driver's requests serve.
  virtual DriveCommands* drive() { return nullptr; }

  // False for sources that cannot read raw audio sectors at all.
  virtual bool rawReadSupported() { return true; }
};

}  // namespace pelkor
