#pragma once
// Keeps requests to one service at least an interval apart (MusicBrainz asks
// for at most one a second): wait() returns at once the first time, and
// otherwise once the interval since the last request has passed.

#include <chrono>
#include <functional>
#include <optional>

namespace pelkor {

class RequestPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Sleep = std::function<void(Clock::duration)>;

  // The real clock and sleep unless told otherwise.
  explicit RequestPacer(Clock::duration interval, Now now = nullptr, Sleep sleep = nullptr);

  // Call just before each request.
  void wait();

 private:
  Clock::duration interval_;
  Now now_;
  Sleep sleep_;
  std::optional<Clock::time_point> last_;
};

}  // namespace pelkor
