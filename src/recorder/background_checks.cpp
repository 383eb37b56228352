#include "recorder/background_checks.h"

#include <new>
#include <system_error>

namespace pelkor {

BackgroundChecks::BackgroundChecks(RipChecks& checks) : checks_(checks) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

BackgroundChecks::~BackgroundChecks() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundChecks::start(std::span<const std::span<const uint8_t>> pieces) {
  if (!thread_.joinable()) {
    for (std::span<const uint8_t> piece : pieces) checks_.add(piece);
    return;
  }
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
