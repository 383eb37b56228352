#pragma once
// The progress a person reads (--progress): once a second, a line on
// standard error, `track n/N  xx.x%  speed 12.3x  ETA m:ss`, and a last one
// when the recording ends. The progress line on standard output is not
// touched.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/text_sink.h"
#include "recorder/rip_plan.h"

namespace pelkor {

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `plannedBytes` is what the recording is to deliver; the real clock unless told.
  ProgressMeter(TextSink& sink, const RipPlan& plan, uint64_t plannedBytes, Now now = nullptr);

  // After each chunk: a line when a second has passed since the last one.
  void update(uint64_t recordedBytes);
  // The last line, whatever the time.
  void finish(uint64_t recordedBytes);

  // The line for `recordedBytes` after `elapsed`, without its line end.
  std::string lineFor(uint64_t recordedBytes, Clock::duration elapsed) const;

 private:
  TextSink& sink_;
  const RipPlan& plan_;
  uint64_t plannedBytes_;
  Now now_;
  Clock::time_point start_;
  Clock::time_point lastLine_;
};

}  // namespace pelkor
