#pragma once
// Threads that encode finished files while the recording goes on: at most
// the number asked for, started only as jobs come, so a disc of three tracks
// starts three. Jobs run once each, taken in the order given. A thread that
// cannot be started (no memory for its stack, a limit on threads) leaves
// the jobs to those there are; with none at all, submit() runs the job itself.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelkor {

class EncoderPool {
 public:
  // `threads` 0 counts as 1.
  explicit EncoderPool(unsigned threads);
  // Waits for every job given, then ends the threads.
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  void submit(std::function<void()> job);
  // Returns once every job given so far has run.
  void wait();
  // The threads started so far.
  std::size_t threads() const;

  // One thread a processor the system reports, at least one.
  static unsigned processors();

 private:
  void run();

  const unsigned maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  unsigned idle_ = 0;     // threads waiting for a job
  unsigned running_ = 0;  // jobs being run
  bool ending_ = false;
  bool cannotStart_ = false;  // a thread failed to start: no more are tried
  std::vector<std::thread> threads_;
};

}  // namespace pelkor
