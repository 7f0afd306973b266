#include "net/event_loop.h"

#include <utility>

EventLoop::EventLoop() : backend_(makeWaitBackend()) {}

EventLoop::~EventLoop() { close(); }

bool EventLoop::open() { return backend_->open(); }

bool EventLoop::close() {
  watches_.clear();
  watchCount_ = 0;
  ready_.clear();
  return backend_->close();
}

bool EventLoop::watch(int descriptor, bool reading, bool writing, ReadyHandler handler) {
  if (!handler) return false;
  return watch(descriptor, reading, writing, std::make_shared<const ReadyHandler>(std::move(handler)));
}

bool EventLoop::watch(int descriptor, bool reading, bool writing, SharedHandler handler) {
  if (descriptor < 0 || !handler || !*handler) return false;
  if (!backend_->watch(descriptor, reading, writing)) return false;
  const auto index = static_cast<size_t>(descriptor);
  if (index >= watches_.size()) watches_.resize(index + 1);
  if (!watches_[index].handler) ++watchCount_;
  watches_[index] = {std::move(handler), waits_};
  return true;
}

bool EventLoop::change(int descriptor, bool reading, bool writing) {
  return watched(descriptor) && backend_->watch(descriptor, reading, writing);
}

void EventLoop::unwatch(int descriptor) {
  if (!watched(descriptor)) return;
  backend_->forget(descriptor);
  watches_[static_cast<size_t>(descriptor)] = {};
  --watchCount_;
}

bool EventLoop::watched(int descriptor) const {
  const auto index = static_cast<size_t>(descriptor);
  return descriptor >= 0 && index < watches_.size() && watches_[index].handler;
}

bool EventLoop::runOnce(int64_t timeoutMicroseconds) {
  int64_t waitMicroseconds = timeoutMicroseconds < 0 ? 0 : timeoutMicroseconds;
  const int64_t nextDueMs = timers_.nextDueMs();
  if (nextDueMs != TimerQueue::kNever) {
    const int64_t untilDueMs = nextDueMs - nowMs();
    if (untilDueMs <= 0) {
      waitMicroseconds = 0;
    } else if (untilDueMs < waitMicroseconds / 1000) {
      waitMicroseconds = untilDueMs * 1000;
    }
  }
  ++waits_;
  const bool waited = backend_->wait(waitMicroseconds, ready_);
  if (waited) dispatch();
  runDueTimers();
  return waited;
}

void EventLoop::dispatch() {
  const uint64_t wait = waits_;
  // Works on a list of its own, so that nothing a handler does can move
  // the reports under it.
  std::vector<PollEvent> ready;
  ready.swap(ready_);
  for (const PollEvent& found : ready) {
    const auto index = static_cast<size_t>(found.socket);
    if (index >= watches_.size()) continue;
    const Watch& current = watches_[index];
    // Unwatched, or watched anew, by a handler of this wait.
    if (!current.handler || current.sinceWait == wait) continue;
    PollEvent event = found;
    // A change since the wait narrows what is reported.
    event.readable = event.readable && backend_->watchesReading(found.socket);
    event.writable = event.writable && backend_->watchesWriting(found.socket);
    if (!event.readable && !event.writable && !event.trouble) continue;
    // The handler may unwatch its own descriptor: it runs from a copy.
    const SharedHandler handler = current.handler;
    (*handler)(event);
  }
  // Keeps the storage for the next wait.
  ready.clear();
  if (ready_.empty()) ready_.swap(ready);
}
