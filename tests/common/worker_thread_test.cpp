/*
 * Checks that joinFor() returns false while the work runs and true once it has ended, using an
 * atomic flag to decide when that is, and that a thread never started counts as ended.
 */
#include "common/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(WorkerThreadTest, JoinForTellsWhetherTheWorkHasEnded) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  WorkerThread thread;
  ASSERT_TRUE(thread.start([&] {
    while (!release.load()) yieldThread();
    finished.store(true);
  }));
  EXPECT_FALSE(thread.joinFor(1ms));
  EXPECT_FALSE(finished.load());

  release.store(true);
  // Bounded: a thread that never ends fails here instead of hanging.
  bool joined = false;
  // At most 300 waits of 100 ms, about 30 seconds.
  for (int slice = 0; slice < 300 && !joined; ++slice) joined = thread.joinFor(100ms);
  EXPECT_TRUE(joined);
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(thread.joinFor(0ms));  // joined already
}

TEST(WorkerThreadTest, ANeverStartedThreadCountsAsEnded) {
  WorkerThread thread;
  EXPECT_TRUE(thread.joinFor(0ms));
}

}  // namespace
