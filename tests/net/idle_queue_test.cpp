// IdleQueue: the longest idle socket stays right when the 32-bit tickets
// run out and are numbered afresh, stale places among them.
#include "net/idle_queue.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(IdleQueueTest, OrderSurvivesTheRenumberingOfTickets) {
  // Three tickets left before the range ends.
  IdleQueue queue(UINT32_MAX - 3);
  queue.start(4, 100);
  queue.start(7, 200);
  queue.start(9, 300);
  queue.stop(7);          // leaves a stale place behind
  queue.touch(4, 400);    // moved when next asked
  queue.start(12, 250);   // no ticket left: renumbers first
  ASSERT_TRUE(queue.consistent());
  const auto first = queue.longestIdle();  // moves 4 and drops the stale place
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->socket, 12);
  EXPECT_TRUE(queue.consistent());
  queue.start(7, 500);
  queue.stop(12);
  const auto second = queue.longestIdle();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->socket, 9);
  EXPECT_EQ(second->sinceMs, 300);
  EXPECT_TRUE(queue.consistent());
  EXPECT_EQ(queue.size(), 3u);
}

}  // namespace
