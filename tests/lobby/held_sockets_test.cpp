// HeldSockets on an event loop in fake time: one timer at the earliest
// hold, moved as the earliest changes, waking each socket whose hold ended
// and nothing before its time.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "lobby/held_sockets.h"
#include "net/event_loop.h"
#include "support/manual_clock.h"

namespace {

TEST(HeldSocketsTest, OneTimerFollowsTheEarliestHoldAndWakesOnlyWhatIsDue) {
  ManualClock clock;
  EventLoop loop;
  loop.useClock(clock);
  // Lobby time counts from the start, as the lobby's timer does.
  const int64_t startMs = clock.nowMs();
  std::vector<int> woken;
  HeldSockets held;
  held.hold(5, 300);  // before the loop: kept, armed once attached
  held.attach(loop, [&] { return clock.nowMs() - startMs; }, [&](int socket) { woken.push_back(socket); });
  EXPECT_EQ(held.armedForMs(), 300);
  held.hold(6, 100);
  EXPECT_EQ(held.armedForMs(), 100) << "an earlier hold moves the timer";
  held.hold(7, 200);
  EXPECT_EQ(held.armedForMs(), 100) << "a later one does not";
  EXPECT_EQ(loop.timers().size(), 1u) << "one timer for every hold";

  clock.advance(99);
  loop.runDueTimers();
  EXPECT_TRUE(woken.empty());
  clock.advance(101);  // lobby time 200: 6 and 7 are due
  loop.runDueTimers();
  EXPECT_EQ(woken, (std::vector<int>{6, 7}));
  EXPECT_EQ(held.armedForMs(), 300);

  held.hold(5, 250);  // held again: its time moves, earlier now
  EXPECT_EQ(held.armedForMs(), 250);
  held.makeAllDue(200);
  woken.clear();
  loop.runDueTimers();
  EXPECT_EQ(woken, std::vector<int>{5});
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.timer(), 0u) << "nothing held, no timer";

  held.hold(8, 1000);
  held.detach();
  EXPECT_EQ(loop.timers().size(), 0u) << "detached: the loop keeps nothing of it";
  EXPECT_TRUE(held.holds(8));
}

}  // namespace
