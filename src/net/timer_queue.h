// TimerQueue: every timer of the event loop, in one structure.
//
// A timer runs once at a given time or every interval, until cancelled.
// Times are milliseconds of the loop's clock; the queue never reads a clock
// itself: runDue(now) runs what is due at now, so tests drive it in fake
// time. Timers due at the same time run in the order they were scheduled.
//
// The queue is a binary heap indexed by timer, so scheduling and cancelling
// cost O(log n) and finding the next due time O(1); a cancelled timer
// leaves nothing behind. A pass costs in proportion to the timers that are
// due, never to all of them. The queue owns the callbacks; single thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

// Names one scheduled timer; 0 names none. An id is never reused for
// another timer while the queue lives, so a stale id cancels nothing.
using TimerId = uint64_t;

class TimerQueue {
 public:
  using Callback = std::function<void()>;
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  // Runs callback once at dueMs (or at the first runDue() after it).
  TimerId runAt(int64_t dueMs, Callback callback);
  // Runs callback at firstDueMs and then every intervalMs (at least 1)
  // after the time it was due, until cancelled.
  TimerId runEvery(int64_t firstDueMs, int64_t intervalMs, Callback callback);
  // Moves a scheduled timer to dueMs; false when id names no timer.
  bool reschedule(TimerId id, int64_t dueMs);
  // Stops the timer: it does not run again, even when it is due in the
  // runDue() that is running now (a callback may cancel any timer, its own
  // included). False when id names no timer.
  bool cancel(TimerId id);

  // Runs every timer due at nowMs that was scheduled before this call; a
  // timer scheduled or moved by a callback (a repeating one placed again
  // included) waits for the next call even when it is due, so one call
  // always ends, and steps aside meanwhile: the older timers due behind it
  // still run in this call. Returns how many callbacks ran.
  size_t runDue(int64_t nowMs);

  // When the next timer is due, or kNever.
  int64_t nextDueMs() const { return heap_.empty() ? kNever : heap_.front().dueMs; }
  size_t size() const { return heap_.size(); }
  bool scheduled(TimerId id) const { return find(id) != nullptr; }

 private:
  static constexpr size_t kNotInHeap = std::numeric_limits<size_t>::max();

  struct Node {
    int64_t dueMs;
    uint64_t order;  // scheduling order, for equal due times
    uint32_t slot;
  };
  struct Slot {
    Callback callback;
    int64_t intervalMs = 0;  // 0: once
    uint32_t generation = 0;
    size_t heapIndex = kNotInHeap;
    bool live = false;
  };

  Slot* find(TimerId id);
  const Slot* find(TimerId id) const;
  TimerId schedule(int64_t dueMs, int64_t intervalMs, Callback callback);
  void push(uint32_t slot, int64_t dueMs);
  void removeAt(size_t index);
  void release(uint32_t slot);
  static bool before(const Node& a, const Node& b) {
    return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.order < b.order;
  }
  void place(size_t index, const Node& node);
  void siftUp(size_t index);
  void siftDown(size_t index);

  std::vector<Node> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  uint64_t nextOrder_ = 0;
};
