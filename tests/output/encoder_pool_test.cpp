#include "output/encoder_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/no_threads.h"

namespace pelkor {
namespace {

// Where no thread can be started (no room for its stack), the jobs still
// run once each, in order, on the thread that gives them.
TEST(EncoderPool, WithoutRoomForAThreadTheCallerRunsTheJobs) {
  if (testing::kThreadSanitizer) GTEST_SKIP() << "no threads in a forked child under TSan";
  EXPECT_TRUE(testing::holdsWithoutThreads([] {
    std::vector<int> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool here = true;
    {
      EncoderPool pool(4);
      for (int i = 0; i < 5; ++i) {
        pool.submit([&, i] {
          order.push_back(i);
          here = here && std::this_thread::get_id() == caller;
        });
      }
      pool.wait();
      if (pool.threads() != 0) return false;
    }
    return here && order == std::vector<int>{0, 1, 2, 3, 4};
  }));
}

// Every job runs once, never more of them at a time than the pool has
// threads, and the pool starts no more threads than it had jobs waiting.
TEST(EncoderPool, RunsEveryJobOnceOnAtMostItsThreads) {
  const struct {
    unsigned threads;
    int jobs;
  } cases[] = {{1, 5}, {4, 2}, {4, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.jobs) + " jobs");
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.jobs));
    std::atomic<int> atOnce{0}, most{0};
    std::mutex mutex;
    std::set<std::thread::id> ids;
    EncoderPool pool(c.threads);
    for (int i = 0; i < c.jobs; ++i) {
      pool.submit([&, i] {
        const int now = ++atOnce;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        {
          std::lock_guard lock(mutex);
          ids.insert(std::this_thread::get_id());
        }
        ++runs[static_cast<std::size_t>(i)];
        --atOnce;
      });
    }
    pool.wait();
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(most.load(), static_cast<int>(c.threads));
    EXPECT_LE(pool.threads(), std::min<std::size_t>(c.threads, static_cast<std::size_t>(c.jobs)));
    EXPECT_LE(ids.size(), pool.threads());
  }
}

}  // namespace
}  // namespace pelkor
