/*
 * Runs jobs on threads that share one queue under one mutex and one condition variable. submit()
 * queues a job and wakes the waiters; a thread in run() takes the front job and calls it with the
 * lock released. wait() and the destructor sleep until the queue is empty and running_ is zero.
 */
#include "output/encoder_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace pelkor {

EncoderPool::EncoderPool(unsigned threads) : maxThreads_(std::max(threads, 1u)) {}

EncoderPool::~EncoderPool() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

unsigned EncoderPool::processors() { return std::max(std::thread::hardware_concurrency(), 1u); }

void EncoderPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // A new thread only where no idle one will take the job.
    if (jobs_.size() + 1 > idle_ && threads_.size() < maxThreads_ && !cannotStart_) {
      // Reached with two jobs queued and two idle threads (2 + 1 > 2), but not with one queued (1
      // + 1 > 2 is false).
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        cannotStart_ = true;
      } catch (const std::bad_alloc&) {
        cannotStart_ = true;
      }
    }
    if (!threads_.empty()) {
      jobs_.push_back(std::move(job));
      // Null now means queued; otherwise the caller runs it below, outside the lock.
      job = nullptr;
    }
  }
  if (!job) {
    changed_.notify_all();
    return;
  }
  job();
}

void EncoderPool::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

std::size_t EncoderPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void EncoderPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [this] { return !jobs_.empty() || ending_; });
    --idle_;
    if (jobs_.empty()) return;  // ending, and nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the pool counts it done
    lock.lock();
    --running_;
    // Wakes all, since wait() sleeps on the same variable as idle threads.
    changed_.notify_all();
  }
}

}  // namespace pelkor
