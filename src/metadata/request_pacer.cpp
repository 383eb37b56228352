#include "metadata/request_pacer.h"

#include <thread>
#include <utility>

namespace pelkor {

RequestPacer::RequestPacer(Clock::duration interval, Now now, Sleep sleep)
    : interval_(interval), now_(std::move(now)), sleep_(std::move(sleep)) {
  if (!now_) now_ = [] { return Clock::now(); };
  if (!sleep_) sleep_ = [](Clock::duration d) { std::this_thread::sleep_for(d); };
}

void RequestPacer::wait() {
  Clock::time_point now = now_();
  if (last_ && now - *last_ < interval_) {
    sleep_(interval_ - (now - *last_));
    now = now_();
  }
  last_ = now;
}

}  // namespace pelkor
