// EventLoop: waits for descriptors and runs timers, one step at a time.
//
// A descriptor is watched with an interest (reading, writing or both) and a
// handler; the handler runs in runOnce() when the descriptor is ready for
// what it is watched for. Timers run once at a time or every interval until
// cancelled, all kept in one TimerQueue. runOnce() waits at most its
// time-out and never past the next timer, then calls the handlers of the
// ready descriptors in the order the backend reports them, then the timers
// that are due.
//
// The loop owns its wait backend (WaitBackend, chosen when the server is
// built) and its timers' callbacks. It does not own the descriptors it
// watches: it never reads, writes or closes them, and their owner unwatches
// one before closing it. Single thread; a handler or a timer may watch,
// change or unwatch any descriptor and schedule or cancel any timer, but
// never runs runOnce() itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "net/timer_queue.h"
#include "net/wait_backend.h"

class EventLoop {
 public:
  // Called with what the descriptor is ready for (readable and writable
  // only as far as it is watched for them; trouble always).
  using ReadyHandler = std::function<void(const PollEvent& event)>;
  // A handler that many descriptors share: each watch of it then costs a
  // reference (24 bytes a descriptor), not a handler of its own.
  using SharedHandler = std::shared_ptr<const ReadyHandler>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Opens the backend; false (the reason in lastSocketError()) when the system refuses.
  bool open();
  // Forgets every watch and closes the backend; the timers stay.
  bool close();
  bool isOpen() const { return backend_->isOpen(); }

  // The clock of the timers (the system's monotonic clock unless a test
  // hands it one it advances); it must outlive the loop's use of it.
  void useClock(const Clock& clock) { clock_ = &clock; }
  int64_t nowMs() const { return clock_->nowMs(); }

  // Watches descriptor with handler, replacing any watch it had. A
  // descriptor watched for neither reading nor writing keeps its handler
  // but is not waited on. False (the reason in lastSocketError()) when the system refuses.
  bool watch(int descriptor, bool reading, bool writing, ReadyHandler handler);
  bool watch(int descriptor, bool reading, bool writing, SharedHandler handler);
  // Changes the interest of a watched descriptor; false when it is not
  // watched or the system refuses.
  bool change(int descriptor, bool reading, bool writing);
  // Forgets descriptor; a ready report of the current wait is not handed on.
  void unwatch(int descriptor);
  bool watched(int descriptor) const;
  // The handler descriptor is watched with (null: none), so an owner can
  // tell its own watches from others'.
  SharedHandler handlerOf(int descriptor) const {
    return watched(descriptor) ? watches_[static_cast<size_t>(descriptor)].handler : nullptr;
  }
  // How many descriptors are watched (with a handler, waited on or not).
  size_t watchCount() const { return watchCount_; }
  // Whether descriptor is watched with handler itself (not a copy of it):
  // tells one owner's descriptors from another's.
  bool watchedWith(int descriptor, const SharedHandler& handler) const {
    return handler && handlerOf(descriptor) == handler;
  }
  bool watchesReading(int descriptor) const { return backend_->watchesReading(descriptor); }
  bool watchesWriting(int descriptor) const { return backend_->watchesWriting(descriptor); }
  // Calls visit(descriptor) for each watched descriptor. O(highest one).
  template <class Visit>
  void forEachWatched(Visit visit) const {
    for (size_t index = 0; index < watches_.size(); ++index) {
      if (watches_[index].handler) visit(static_cast<int>(index));
    }
  }

  // Timers, in milliseconds of the loop's clock (see TimerQueue).
  TimerId runAt(int64_t dueMs, TimerQueue::Callback callback) { return timers_.runAt(dueMs, std::move(callback)); }
  TimerId runAfter(int64_t delayMs, TimerQueue::Callback callback) {
    return timers_.runAt(nowMs() + delayMs, std::move(callback));
  }
  TimerId runEvery(int64_t intervalMs, TimerQueue::Callback callback) {
    return timers_.runEvery(nowMs() + intervalMs, intervalMs, std::move(callback));
  }
  bool reschedule(TimerId id, int64_t dueMs) { return timers_.reschedule(id, dueMs); }
  bool cancel(TimerId id) { return timers_.cancel(id); }
  const TimerQueue& timers() const { return timers_; }

  // One step: waits at most timeoutMicroseconds (0: only looks), and no
  // longer than until the next timer, then runs the handlers of the ready
  // descriptors and the timers due. False (the reason in lastSocketError()) when the wait itself
  // failed; the timers due still run. Cost: O(ready + due) plus the wait.
  bool runOnce(int64_t timeoutMicroseconds);
  // The timers of runOnce() alone, for a step with nothing to wait on.
  void runDueTimers() { timers_.runDue(nowMs()); }
  // Gives back the storage of the list of ready descriptors when it holds
  // room for more than keptEntries: after a crowd it is as long as the crowd.
  void releaseReadyList(size_t keptEntries) {
    if (ready_.capacity() > keptEntries) std::vector<PollEvent>().swap(ready_);
  }

 private:
  struct Watch {
    SharedHandler handler;
    // The wait during whose handlers the watch was made: a report of that
    // wait is older than the watch.
    uint64_t sinceWait = 0;
  };

  void dispatch();

  std::unique_ptr<WaitBackend> backend_;
  TimerQueue timers_;
  const Clock* clock_ = &steadyClock();
  // Per descriptor number, like the backend's interest.
  std::vector<Watch> watches_;
  std::vector<PollEvent> ready_;
  uint64_t waits_ = 0;
  size_t watchCount_ = 0;
};
