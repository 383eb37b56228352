#include "recorder/background_checks.h"

namespace pelkor {

BackgroundChecks::BackgroundChecks(RipChecks& checks)
    : checks_(checks), thread_([this] { run(); }) {}

BackgroundChecks::~BackgroundChecks() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundChecks::start(std::span<const std::span<const uint8_t>> pieces) {
  {
    std::lock_guard lock(mutex_);
    pieces_ = pieces;
    busy_ = true;
  }
  changed_.notify_all();
}

void BackgroundChecks::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

void BackgroundChecks::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || ending_; });
    if (busy_) {
      const std::span<const std::span<const uint8_t>> pieces = pieces_;
      lock.unlock();
      for (std::span<const uint8_t> piece : pieces) checks_.add(piece);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    } else {
      return;
    }
  }
}

}  // namespace pelkor
