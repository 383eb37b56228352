#pragma once
// The checksums of a batch of spans, summed on a thread of their own while
// the batch is being written, so they cost the recording no time of its own.
// Where no thread can be started (no memory for it), start() sums them itself.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "recorder/rip_checks.h"

namespace pelkor {

class BackgroundChecks {
 public:
  explicit BackgroundChecks(RipChecks& checks);
  // Waits for the pieces given, then ends the thread.
  ~BackgroundChecks();
  BackgroundChecks(const BackgroundChecks&) = delete;
  BackgroundChecks& operator=(const BackgroundChecks&) = delete;

  // Adds `pieces` to the checks, in order, on the thread; they must stay
  // valid, and the checks untouched, until wait() returns.
  void start(std::span<const std::span<const uint8_t>> pieces);
  // Returns once the pieces given to start() are added.
  void wait();

 private:
  void run();

  RipChecks& checks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const std::span<const uint8_t>> pieces_;
  bool busy_ = false;
  bool ending_ = false;
  std::thread thread_;  // last: it starts once the rest is set up; none when it could not
};

}  // namespace pelkor
