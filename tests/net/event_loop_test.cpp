// The event loop and its timer queue: timers in fake time (once, every,
// cancel, cancel from inside a callback, the order of equal times, the heap
// against a plain reference), and descriptors on real loopback sockets.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/event_loop.h"
#include "net/loopback_client.h"
#include "net/timer_queue.h"
#include "support/manual_clock.h"

namespace {

TEST(TimerQueueTest, OnceAndEveryRunWhenDueInSchedulingOrder) {
  TimerQueue timers;
  std::string ran;
  timers.runAt(100, [&] { ran += "once "; });
  const TimerId every = timers.runEvery(50, 50, [&] { ran += "every "; });
  timers.runAt(100, [&] { ran += "later "; });

  EXPECT_EQ(timers.runDue(49), 0u);
  EXPECT_EQ(timers.nextDueMs(), 50);
  EXPECT_EQ(timers.runDue(50), 1u);
  // Equal times run in the order they were scheduled; the repeating timer
  // was scheduled anew when it ran at 50.
  EXPECT_EQ(timers.runDue(100), 3u);
  EXPECT_EQ(ran, "every once later every ");
  EXPECT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers.nextDueMs(), 150);

  // A late call runs a repeating timer once and keeps its beat.
  EXPECT_EQ(timers.runDue(1000), 1u);
  EXPECT_EQ(timers.nextDueMs(), 200);
  EXPECT_TRUE(timers.cancel(every));
  EXPECT_FALSE(timers.cancel(every));
  EXPECT_EQ(timers.nextDueMs(), TimerQueue::kNever);
  EXPECT_EQ(timers.runDue(5000), 0u);
}

TEST(TimerQueueTest, RescheduleMovesBehindEqualTimes) {
  TimerQueue timers;
  std::string ran;
  const TimerId a = timers.runAt(10, [&] { ran += "a"; });
  timers.runAt(10, [&] { ran += "b"; });
  const TimerId c = timers.runAt(30, [&] { ran += "c"; });
  EXPECT_TRUE(timers.reschedule(a, 10));
  EXPECT_TRUE(timers.reschedule(c, 5));
  timers.runDue(10);
  EXPECT_EQ(ran, "cba");
  EXPECT_FALSE(timers.reschedule(a, 20));  // ran once: gone
}

TEST(TimerQueueTest, CallbacksCancelAndScheduleSafely) {
  TimerQueue timers;
  std::vector<std::string> ran;
  TimerId victim = 0;
  TimerId self = 0;
  timers.runAt(10, [&] {
    ran.push_back("canceller");
    EXPECT_TRUE(timers.cancel(victim));
    // Due now, but it waits for the next call, so one call always ends.
    timers.runAt(10, [&] { ran.push_back("scheduled inside"); });
  });
  victim = timers.runAt(10, [&] { ran.push_back("victim"); });
  self = timers.runEvery(10, 5, [&] {
    ran.push_back("self");
    EXPECT_TRUE(timers.cancel(self));
    // Its slot may be reused; the old id must not name the new timer.
    timers.runAt(50, [&] { ran.push_back("reuser"); });
  });

  EXPECT_EQ(timers.runDue(10), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"canceller", "self"}));
  EXPECT_FALSE(timers.cancel(self));
  EXPECT_FALSE(timers.cancel(victim));
  EXPECT_EQ(timers.runDue(100), 2u);
  EXPECT_EQ(ran.back(), "reuser");
  EXPECT_EQ(timers.size(), 0u);
  EXPECT_FALSE(timers.cancel(0));
}

// A timer that waits for the next call (placed by a callback, or a
// repeating one placed again after a late call) must not hold back the
// older timers due behind it: a clock that leaps past several intervals of
// a repeating timer (fake time, a long stall) would otherwise stop every
// later timer for as many calls.
TEST(TimerQueueTest, ATimerWaitingForTheNextCallHoldsNoOtherBack) {
  TimerQueue timers;
  std::string ran;
  timers.runEvery(10, 10, [&] { ran += "every "; });
  timers.runAt(20, [&] {
    ran += "places ";
    timers.runAt(20, [&] { ran += "placed "; });
  });
  timers.runAt(1000, [&] { ran += "late "; });

  EXPECT_EQ(timers.runDue(1005), 3u);
  EXPECT_EQ(ran, "every places late ");
  EXPECT_EQ(timers.nextDueMs(), 20);
  ran.clear();
  EXPECT_EQ(timers.runDue(1005), 2u);
  EXPECT_EQ(ran, "every placed ") << "in scheduling order, the repeating one on its beat";
}

// Random scheduling, cancelling and running against a plain ordered map:
// the heap's order and its bookkeeping after removals in the middle.
TEST(TimerQueueTest, AgreesWithAnOrderedReference) {
  TimerQueue timers;
  std::mt19937 random(23);
  std::map<std::pair<int64_t, uint64_t>, int> reference;  // (due, order) -> label
  std::map<int, TimerId> ids;
  std::map<int, std::pair<int64_t, uint64_t>> keys;
  std::vector<int> ran;
  uint64_t order = 0;
  int64_t now = 0;
  for (int label = 0; label < 3000; ++label) {
    const int step = static_cast<int>(random() % 4);
    if (step <= 1) {
      const int64_t due = now + static_cast<int64_t>(random() % 200);
      ids[label] = timers.runAt(due, [&ran, label] { ran.push_back(label); });
      keys[label] = {due, order};
      reference[{due, order++}] = label;
    } else if (step == 2 && !ids.empty()) {
      auto victim = ids.begin();
      std::advance(victim, static_cast<long>(random() % ids.size()));
      ASSERT_TRUE(timers.cancel(victim->second));
      reference.erase(keys[victim->first]);
      keys.erase(victim->first);
      ids.erase(victim);
    } else {
      now += static_cast<int64_t>(random() % 50);
      ran.clear();
      timers.runDue(now);
      std::vector<int> expected;
      while (!reference.empty() && reference.begin()->first.first <= now) {
        const int done = reference.begin()->second;
        expected.push_back(done);
        ids.erase(done);
        keys.erase(done);
        reference.erase(reference.begin());
      }
      ASSERT_EQ(ran, expected) << "at " << now;
    }
    ASSERT_EQ(timers.size(), reference.size());
    ASSERT_EQ(timers.nextDueMs(), reference.empty() ? TimerQueue::kNever : reference.begin()->first.first);
  }
}

TEST(EventLoopTest, RunOnceRunsDueTimersWithoutWaitingForTheTimeOut) {
  ManualClock clock;
  EventLoop loop;
  ASSERT_TRUE(loop.open());
  loop.useClock(clock);
  int runs = 0;
  const TimerId every = loop.runEvery(1000, [&] { ++runs; });
  loop.runAfter(1500, [&] { runs += 100; });

  ASSERT_TRUE(loop.runOnce(0));
  EXPECT_EQ(runs, 0);
  clock.advance(1000);
  // A whole minute of time-out, but a timer is due: the wait only looks.
  ASSERT_TRUE(loop.runOnce(60 * 1000 * 1000));
  EXPECT_EQ(runs, 1);
  clock.advance(1000);
  ASSERT_TRUE(loop.runOnce(60 * 1000 * 1000));
  EXPECT_EQ(runs, 102);
  EXPECT_TRUE(loop.cancel(every));
  EXPECT_EQ(loop.timers().size(), 0u);
}

// A listener on 127.0.0.1 and clients from addresses of their own.
class EventLoopSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loop_.open());
    listener_ = keep(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    loop_.close();
    for (int fd : descriptors_) ::close(fd);
  }
  int keep(int fd) {
    EXPECT_GE(fd, 0) << std::strerror(errno);
    descriptors_.push_back(fd);
    return fd;
  }
  // A connected pair: the client's end and the accepted end.
  std::pair<int, int> connectClient(int octet) {
    const int client = keep(connectLoopbackClient(octet, port_));
    const int accepted = keep(::accept(listener_, nullptr, nullptr));
    return {client, accepted};
  }
  // Runs the loop until done() or a bounded number of steps.
  template <class Done>
  bool runUntil(Done done) {
    for (int step = 0; step < 200 && !done(); ++step) {
      if (!loop_.runOnce(10 * 1000)) return false;
    }
    return done();
  }

  EventLoop loop_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> descriptors_;
};

TEST_F(EventLoopSocketTest, WatchChangeAndUnwatchReachTheHandler) {
  int accepted = -1;
  ASSERT_TRUE(loop_.watch(listener_, true, false, [&](const PollEvent& event) {
    EXPECT_TRUE(event.readable);
    accepted = keep(::accept(listener_, nullptr, nullptr));
  }));
  const int client = keep(connectLoopbackClient(2, port_));
  ASSERT_TRUE(runUntil([&] { return accepted >= 0; }));
  loop_.unwatch(listener_);

  std::vector<PollEvent> seen;
  ASSERT_TRUE(loop_.watch(accepted, true, false, [&](const PollEvent& event) { seen.push_back(event); }));
  ASSERT_EQ(::send(client, "x", 1, 0), 1);
  ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
  EXPECT_TRUE(seen.back().readable);
  EXPECT_FALSE(seen.back().writable);

  // Unread data, but now watched for writing only.
  seen.clear();
  ASSERT_TRUE(loop_.change(accepted, false, true));
  ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
  EXPECT_TRUE(seen.back().writable);
  EXPECT_FALSE(seen.back().readable);

  // Watched for neither, or not at all: the handler hears nothing.
  seen.clear();
  ASSERT_TRUE(loop_.change(accepted, false, false));
  EXPECT_TRUE(loop_.watched(accepted));
  ASSERT_TRUE(loop_.runOnce(1000));
  loop_.unwatch(accepted);
  EXPECT_FALSE(loop_.watched(accepted));
  EXPECT_FALSE(loop_.change(accepted, true, false));
  ASSERT_TRUE(loop_.runOnce(1000));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(loop_.watch(-1, true, false, [](const PollEvent&) {}));
}

TEST_F(EventLoopSocketTest, AHandlerThatUnwatchesAnotherStopsItsReport) {
  const auto [clientA, acceptedA] = connectClient(3);
  const auto [clientB, acceptedB] = connectClient(4);
  std::vector<int> handled;
  int self = -1;
  const auto handler = [&](int mine, int other) {
    return [&, mine, other](const PollEvent&) {
      handled.push_back(mine);
      loop_.unwatch(other);
      // Its own descriptor, unwatched and watched anew from its own
      // handler: the report of this wait is not for the new watch.
      loop_.unwatch(mine);
      ASSERT_TRUE(loop_.watch(mine, true, false, [&self, mine](const PollEvent&) { self = mine; }));
    };
  };
  ASSERT_TRUE(loop_.watch(acceptedA, true, false, handler(acceptedA, acceptedB)));
  ASSERT_TRUE(loop_.watch(acceptedB, true, false, handler(acceptedB, acceptedA)));
  ASSERT_EQ(::send(clientA, "a", 1, 0), 1);
  ASSERT_EQ(::send(clientB, "b", 1, 0), 1);
  // Both are readable; whichever is reported first silences the other.
  ASSERT_TRUE(runUntil([&] { return !handled.empty(); }));
  EXPECT_EQ(handled.size(), 1u);
  EXPECT_EQ(self, -1);
  // The new watch hears the next wait.
  ASSERT_TRUE(runUntil([&] { return self >= 0; }));
  EXPECT_EQ(self, handled.front());
}

}  // namespace
