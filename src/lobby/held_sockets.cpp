/*
 * Queues held sockets by due time and, while attached to a loop, keeps one timer for the earliest.
 * Each change to the queue ends in rearm(). Without a loop, due sockets leave only through
 * takeDue().
 */
#include "lobby/held_sockets.h"

#include <algorithm>
#include <utility>

#include "net/event_loop.h"

void HeldSockets::attach(EventLoop& loop, Now now, Wake wake) {
  detach();
  loop_ = &loop;
  now_ = std::move(now);
  wake_ = std::move(wake);
  rearm();
}

void HeldSockets::detach() {
  if (loop_ != nullptr && timer_ != 0) loop_->cancel(timer_);
  timer_ = 0;
  loop_ = nullptr;
}

void HeldSockets::hold(int socket, int64_t dueMs) {
  due_.restart(socket, dueMs);
  rearm();
}

void HeldSockets::takeDue(int64_t nowMs, std::vector<int>& sockets) {
  sockets.clear();
  // sinceMs holds the time a hold ends, not its start.
  while (!due_.empty() && due_.oldest().sinceMs <= nowMs) {
    const int socket = due_.oldest().socket;
    due_.stop(socket);
    sockets.push_back(socket);
  }
  rearm();
}

void HeldSockets::makeAllDue(int64_t nowMs) {
  std::vector<int> held;
  due_.forEach([&held](const WaitQueue::Wait& wait) { held.push_back(wait.socket); });
  due_.clear();
  for (const int socket : held) due_.start(socket, nowMs);
  rearm();
}

std::optional<int64_t> HeldSockets::nextDueMs() const {
  if (due_.empty()) return std::nullopt;
  return due_.oldest().sinceMs;
}

void HeldSockets::rearm() {
  if (loop_ == nullptr) return;
  if (due_.empty()) {
    loop_->cancel(timer_);
    timer_ = 0;
    return;
  }
  const int64_t dueMs = due_.oldest().sinceMs;
  if (timer_ != 0 && armedForMs_ == dueMs) return;
  armedForMs_ = dueMs;
  // Only the time left passes between the two clocks: due 1010 at 1003 arms the loop 7 ms ahead,
  // an overdue hold 0.
  const int64_t loopDueMs = loop_->nowMs() + std::max<int64_t>(dueMs - now_(), 0);
  if (timer_ != 0 && loop_->reschedule(timer_, loopDueMs)) return;
  timer_ = loop_->runAt(loopDueMs, [this] {
    // Cleared first, or rearm() within takeDue() would treat the fired timer as still armed.
    timer_ = 0;
    wakeDue();
  });
}

void HeldSockets::wakeDue() {
  takeDue(now_(), woken_);
  for (const int socket : woken_) wake_(socket);
  woken_.clear();
}
