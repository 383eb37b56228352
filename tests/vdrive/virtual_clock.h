#pragma once
// The virtual drive's clock: simulated seconds, never wall time. The model:
//
// - Geometry: the program area is written at constant linear velocity from a
//   radius of 25 mm; position s (LBA + 150) lies at
//   r(s) = sqrt(25² + (58² - 25²) · s / 333000) mm, 58 mm at 74 minutes
//   (at most 60 mm).
// - Spindle: constant angular velocity; the speed at radius r is
//   maxSpeed · r / 58 mm in multiples of 1x (75 sectors a second), 48x at the
//   edge by default. SET CD SPEED caps it; a capped drive spins slower.
// - Transfer: n sectors take n / (75 · speed) seconds at their radius.
// - Seek: a read that does not continue where the head is costs
//   10 ms + 0.2 ms · sqrt(distance in sectors), and half a revolution of
//   rotational latency at the target (1x is 1.3 m/s of track).
// - Command: every command the drive executes costs 0.2 ms.
// - Search: asking for an ISRC or the catalogue number makes the drive scan
//   the Q sub-channel for it, which carries one in at least every 100
//   sectors: a seek to the track (the catalogue number is read where the
//   head is) and 100 sectors read.
// - Cache: a sector served from the read cache costs nothing beyond the
//   command, except that a sector the drive read ahead costs its transfer
//   time when it is first delivered (the host could at best have waited for
//   it); read-ahead is otherwise done while the host is busy.

#include <cstdint>

namespace pelkor::vdrive {

struct ClockParts {
  double command = 0;
  double seek = 0;
  double latency = 0;
  double transfer = 0;
  double search = 0;
  double total() const { return command + seek + latency + transfer + search; }
};

class VirtualClock {
 public:
  explicit VirtualClock(uint32_t maxSpeed) : maxSpeed_(maxSpeed) {}

  // SET CD SPEED in multiples of 1x; 0 lifts the cap.
  void capSpeed(double speed) { cap_ = speed; }

  double radiusMm(int32_t lba) const;
  double speedAt(int32_t lba) const;  // multiples of 1x
  double transferSeconds(int32_t lba, int64_t count) const;
  // Seek and latency of a move from the sector after `from` to `to`.
  double seekSeconds(int32_t from, int32_t to) const;
  double latencySeconds(int32_t to) const;

  void command() { parts_.command += kCommandSeconds; }
  void seek(int32_t from, int32_t to);
  void transfer(int32_t lba, int64_t count) { parts_.transfer += transferSeconds(lba, count); }
  // A scan of the sub-channel from `to`, the head coming from `from`.
  void search(int32_t from, int32_t to);

  const ClockParts& parts() const { return parts_; }

  static constexpr double kCommandSeconds = 0.0002;
  static constexpr int32_t kSearchSectors = 100;

 private:
  uint32_t maxSpeed_;
  double cap_ = 0;
  ClockParts parts_;
};

}  // namespace pelkor::vdrive
