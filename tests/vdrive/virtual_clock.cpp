#include "virtual_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace pelkor::vdrive {
namespace {

constexpr double kInnerMm = 25;
constexpr double kOuterMm = 58;
constexpr double kEdgeMm = 60;
constexpr double kSectorsAt74Minutes = 333000;
constexpr double kSectorsPerSecond = 75;
constexpr double kTrackMetresPerSecond = 1.3;  // 1x
constexpr int32_t kLeadIn = 150;

}  // namespace

double VirtualClock::radiusMm(int32_t lba) const {
  const double s = std::max(0, lba + kLeadIn);
  const double r = std::sqrt(kInnerMm * kInnerMm +
                             (kOuterMm * kOuterMm - kInnerMm * kInnerMm) * s / kSectorsAt74Minutes);
  return std::min(r, kEdgeMm);
}

double VirtualClock::speedAt(int32_t lba) const {
  const double cav = maxSpeed_ * radiusMm(lba) / kOuterMm;
  return cap_ > 0 ? std::min(cav, cap_) : cav;
}

double VirtualClock::transferSeconds(int32_t lba, int64_t count) const {
  // Sector by sector, so that a job's parts add up to the job.
  double seconds = 0;
  for (int64_t done = 0; done < count; ++done)
    seconds += 1 / (kSectorsPerSecond * speedAt(static_cast<int32_t>(lba + done)));
  return seconds;
}

double VirtualClock::seekSeconds(int32_t from, int32_t to) const {
  return 0.010 + 0.0002 * std::sqrt(std::abs(double(to) - double(from)));
}

double VirtualClock::latencySeconds(int32_t to) const {
  const double circumference = 2 * std::numbers::pi * radiusMm(to) / 1000;
  const double revolution = circumference / (speedAt(to) * kTrackMetresPerSecond);
  return revolution / 2;
}

void VirtualClock::seek(int32_t from, int32_t to) {
  parts_.seek += seekSeconds(from, to);
  parts_.latency += latencySeconds(to);
}

void VirtualClock::search(int32_t from, int32_t to) {
  parts_.search += (from == to ? 0 : seekSeconds(from, to)) + latencySeconds(to) +
                   transferSeconds(to, kSearchSectors);
}

}  // namespace pelkor::vdrive
