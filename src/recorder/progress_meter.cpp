#include "recorder/progress_meter.h"

#include <cstdio>
#include <utility>

#include "cd/sizes.h"

namespace pelkor {
namespace {

constexpr double kBytesPerSecondAt1x = 44100.0 * 4;

// The position of the track that `bytes` lies in among the plan's, from 1.
std::size_t trackIndexAt(const RipPlan& plan, uint64_t bytes) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
    if (plan.tracks[i].startByte <= bytes) index = i;
  }
  return index + 1;
}

}  // namespace

ProgressMeter::ProgressMeter(TextSink& sink, const RipPlan& plan, uint64_t plannedBytes, Now now)
    : sink_(sink), plan_(plan), plannedBytes_(plannedBytes), now_(std::move(now)) {
  if (!now_) now_ = [] { return Clock::now(); };
  start_ = lastLine_ = now_();
}

std::string ProgressMeter::lineFor(uint64_t recordedBytes, Clock::duration elapsed) const {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double percent =
      plannedBytes_ == 0 ? 100.0 : 100.0 * static_cast<double>(recordedBytes) / plannedBytes_;
  const double speed = seconds > 0 ? recordedBytes / seconds / kBytesPerSecondAt1x : 0;
  const uint64_t left = plannedBytes_ > recordedBytes ? plannedBytes_ - recordedBytes : 0;
  const double rate = seconds > 0 ? recordedBytes / seconds : 0;
  const auto eta = static_cast<long>(rate > 0 ? left / rate + 0.5 : 0);
  char line[96];
  std::snprintf(line, sizeof line, "track %zu/%zu  %.1f%%  speed %.1fx  ETA %ld:%02ld",
                trackIndexAt(plan_, recordedBytes), plan_.tracks.size(), percent, speed, eta / 60,
                eta % 60);
  return line;
}

void ProgressMeter::update(uint64_t recordedBytes) {
  const Clock::time_point now = now_();
  if (now - lastLine_ < std::chrono::seconds(1)) return;
  lastLine_ = now;
  sink_.write(lineFor(recordedBytes, now - start_) + "\n");
}

void ProgressMeter::finish(uint64_t recordedBytes) {
  sink_.write(lineFor(recordedBytes, now_() - start_) + "\n");
}

}  // namespace pelkor
