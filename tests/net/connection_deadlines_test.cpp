// ConnectionDeadlines in fake time: one loop timer per limit, armed while a
// connection waits under it, following the head as it changes, and the
// waits past the limit handed back oldest first.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/connection_deadlines.h"
#include "net/event_loop.h"
#include "support/manual_clock.h"

namespace {

using Limit = ConnectionDeadlines::Limit;

class DeadlinesTest : public ::testing::Test {
 protected:
  DeadlinesTest() {
    loop_.useClock(clock_);
    deadlines_.useClock(clock_);
  }

  // The loop's step: the timers due now.
  void run() { loop_.runDueTimers(); }

  ManualClock clock_;
  EventLoop loop_;
  std::vector<std::pair<int, Limit>> expired_;
  ConnectionDeadlines deadlines_{loop_, [this](int socket, Limit limit, int64_t) {
                                   expired_.emplace_back(socket, limit);
                                   // As the manager's removal does.
                                   deadlines_.stopAll(socket);
                                 }};
};

TEST_F(DeadlinesTest, TheTimerFollowsTheHeadAndEndsOnlyWaitsPastTheLimit) {
  deadlines_.setLimitMs(Limit::Frame, 1000);
  const int64_t start = clock_.nowMs();
  EXPECT_EQ(deadlines_.timer(Limit::Frame), 0u) << "nothing waits";
  deadlines_.start(Limit::Frame, 7);
  clock_.advance(300);
  deadlines_.start(Limit::Frame, 8);
  EXPECT_NE(deadlines_.timer(Limit::Frame), 0u);
  EXPECT_EQ(deadlines_.armedForMs(Limit::Frame), start + 1001) << "the head's time, not the newest";
  EXPECT_EQ(loop_.timers().size(), 1u) << "one timer for every wait";

  deadlines_.stop(Limit::Frame, 7);
  EXPECT_EQ(deadlines_.armedForMs(Limit::Frame), start + 1301) << "moved with the head";
  EXPECT_EQ(loop_.timers().nextDueMs(), start + 1301);

  clock_.advance(1000);  // 8 has waited exactly the limit
  run();
  EXPECT_TRUE(expired_.empty());
  clock_.advance(1);
  run();
  ASSERT_EQ(expired_.size(), 1u);
  EXPECT_EQ(expired_[0], std::make_pair(8, Limit::Frame));
  EXPECT_EQ(deadlines_.timer(Limit::Frame), 0u) << "disarmed once nothing waits";
  EXPECT_EQ(loop_.timers().size(), 0u);
}

TEST_F(DeadlinesTest, AnOffLimitKeepsItsWaitsWithoutATimerAndOneRunEndsEveryOverdueWait) {
  for (int socket = 10; socket < 13; ++socket) {
    deadlines_.start(Limit::Name, socket);
    clock_.advance(100);
  }
  deadlines_.start(Limit::Frame, 10);
  EXPECT_EQ(deadlines_.waits(Limit::Name).size(), 3u) << "kept for the slot takeover";
  EXPECT_EQ(loop_.timers().size(), 0u) << "both limits are off";

  clock_.advance(10000);
  deadlines_.setLimitMs(Limit::Name, 5000);
  deadlines_.start(Limit::Name, 13);  // waits from now: not overdue
  run();
  const std::vector<std::pair<int, Limit>> expected{{10, Limit::Name}, {11, Limit::Name}, {12, Limit::Name}};
  EXPECT_EQ(expired_, expected) << "oldest first, in one run";
  EXPECT_FALSE(deadlines_.waits(Limit::Frame).contains(10)) << "the removal ended its other wait";
  ASSERT_TRUE(deadlines_.waits(Limit::Name).contains(13));
  EXPECT_EQ(deadlines_.armedForMs(Limit::Name), clock_.nowMs() + 5001);

  deadlines_.setLimitMs(Limit::Name, 0);
  EXPECT_EQ(deadlines_.timer(Limit::Name), 0u);
  EXPECT_EQ(loop_.timers().size(), 0u);
}

}  // namespace
