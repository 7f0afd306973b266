// ConnectionDeadlines: the two time limits the network manager holds every
// connection to, a client's name (it must be confirmed in time after its
// admission) and a frame (an incomplete frame must finish arriving in
// time). Without them a few silent connections hold every slot for ever.
//
// Each limit keeps its waiting connections in one WaitQueue, oldest first,
// and one timer of the event loop, armed exactly while the queue is not
// empty and the limit is on, due when its head's wait runs over the limit.
// Starting or stopping a wait costs O(log waits), plus O(log timers) when
// the head changes and the timer moves with it; a connection that waits
// costs no timer of its own, and a pass no look at the waits at all. When
// the timer runs, the connections past the limit are handed to the
// owner's expiry handler, oldest first, and the timer moves to the new
// head.
//
// Times are read from the clock of useClock() (the network manager's);
// the timer is scheduled on the loop's clock by the distance to the due
// time, so a test that drives both the same way sees the limits as before.
//
// The network manager owns it and tells it of every admission, confirmation
// and removal; the loop owns only the timers' callbacks, which this class
// cancels when it goes. Single thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/clock.h"
#include "net/timer_queue.h"
#include "net/wait_queue.h"

class EventLoop;

class ConnectionDeadlines {
 public:
  enum class Limit { Name, Frame };
  static constexpr int kLimits = 2;
  // Called for a connection whose wait ran over its limit; the wait has
  // ended already. The handler closes the connection (and logs why).
  using Expired = std::function<void(int socket, Limit limit, int64_t limitMs)>;

  ConnectionDeadlines(EventLoop& loop, Expired expired);
  ~ConnectionDeadlines();
  ConnectionDeadlines(const ConnectionDeadlines&) = delete;
  ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

  void useClock(const Clock& clock);
  // 0 turns a limit off (its waits are still kept, for the slot takeover).
  void setLimitMs(Limit limit, int64_t ms);
  int64_t limitMs(Limit limit) const { return of(limit).limitMs; }

  // Lists socket as waiting since now; nothing when it waits already.
  void start(Limit limit, int socket);
  // Ends socket's wait; nothing when it does not wait.
  void stop(Limit limit, int socket);
  void stopAll(int socket);
  void clear();

  const WaitQueue& waits(Limit limit) const { return of(limit).waits; }
  // The loop timer of limit (0: none) and the due time, on this class's
  // clock, it was armed for; for the checker.
  TimerId timer(Limit limit) const { return of(limit).timer; }
  int64_t armedForMs(Limit limit) const { return of(limit).armedForMs; }
  // When limit's head runs over the limit (now - since > limit), or none
  // while nothing waits or the limit is off.
  std::optional<int64_t> dueMs(Limit limit) const;

 private:
  struct Deadline {
    WaitQueue waits;
    int64_t limitMs = 0;
    TimerId timer = 0;
    int64_t armedForMs = 0;
  };

  Deadline& of(Limit limit) { return deadlines_[static_cast<int>(limit)]; }
  const Deadline& of(Limit limit) const { return deadlines_[static_cast<int>(limit)]; }
  // Moves, arms or cancels limit's timer to match its head. O(1) when the
  // head's due time did not change.
  void rearm(Limit limit);
  // The timer's callback: ends the waits past the limit.
  void expire(Limit limit);

  EventLoop& loop_;
  Expired expired_;
  const Clock* clock_ = &steadyClock();
  Deadline deadlines_[kLimits];
};
