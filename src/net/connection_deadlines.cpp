/*
 * Ends waits that outlast their limit, using one loop timer for each limit. Changes to a queue's
 * head, a limit or the clock lead to rearm(), which compares the due time from dueMs() with the
 * armed one and then cancels, keeps, moves or creates the timer. When it fires, expire() hands the
 * overdue sockets to the owner's handler and rearms for the rest.
 */
#include "net/connection_deadlines.h"

#include <algorithm>
#include <utility>

#include "net/event_loop.h"

ConnectionDeadlines::ConnectionDeadlines(EventLoop& loop, Expired expired)
    : loop_(loop), expired_(std::move(expired)) {}

ConnectionDeadlines::~ConnectionDeadlines() {
  for (Deadline& deadline : deadlines_) {
    // The callback captures this, so a timer left in the loop would run on a destroyed object.
    if (deadline.timer != 0) loop_.cancel(deadline.timer);
  }
}

void ConnectionDeadlines::useClock(const Clock& clock) {
  clock_ = &clock;
  for (const Limit limit : {Limit::Name, Limit::Frame}) {
    // Times taken on the other clock mean nothing on this one.
    of(limit).armedForMs = 0;
    if (of(limit).timer != 0) loop_.cancel(of(limit).timer);
    of(limit).timer = 0;
    rearm(limit);
  }
}

void ConnectionDeadlines::setLimitMs(Limit limit, int64_t ms) {
  of(limit).limitMs = ms;
  rearm(limit);
}

void ConnectionDeadlines::start(Limit limit, int socket) {
  Deadline& deadline = of(limit);
  const bool wasEmpty = deadline.waits.empty();
  deadline.waits.start(socket, clock_->nowMs());
  // A wait that starts now goes behind the others: only the first one
  // moves the head.
  if (wasEmpty) rearm(limit);
}

void ConnectionDeadlines::stop(Limit limit, int socket) {
  Deadline& deadline = of(limit);
  if (!deadline.waits.contains(socket)) return;
  // Read before the removal, since afterwards the oldest entry is already another socket's.
  // Removing a later wait leaves the due time unchanged and needs no rearm.
  const bool head = deadline.waits.oldest().socket == socket;
  deadline.waits.stop(socket);
  if (head) rearm(limit);
}

void ConnectionDeadlines::stopAll(int socket) {
  stop(Limit::Name, socket);
  stop(Limit::Frame, socket);
}

void ConnectionDeadlines::clear() {
  for (const Limit limit : {Limit::Name, Limit::Frame}) {
    of(limit).waits.clear();
    rearm(limit);
  }
}

std::optional<int64_t> ConnectionDeadlines::dueMs(Limit limit) const {
  const Deadline& deadline = of(limit);
  if (deadline.limitMs <= 0 || deadline.waits.empty()) return std::nullopt;
  // The extra millisecond matches the strict comparison in expire(): a wait begun at 1000 with a
  // limit of 5000 is not over at 6000, but is at 6001.
  return deadline.waits.oldest().sinceMs + deadline.limitMs + 1;
}

void ConnectionDeadlines::rearm(Limit limit) {
  Deadline& deadline = of(limit);
  const std::optional<int64_t> due = dueMs(limit);
  if (!due) {
    if (deadline.timer != 0) loop_.cancel(deadline.timer);
    deadline.timer = 0;
    return;
  }
  if (deadline.timer != 0 && deadline.armedForMs == *due) return;
  deadline.armedForMs = *due;
  // The two clocks may have different origins, so only the remaining distance is carried over. A
  // due time already past becomes a distance of 0.
  const int64_t loopDueMs = loop_.nowMs() + std::max<int64_t>(*due - clock_->nowMs(), 0);
  if (deadline.timer != 0 && loop_.reschedule(deadline.timer, loopDueMs)) return;
  deadline.timer = loop_.runAt(loopDueMs, [this, limit] {
    // This timer has fired, so its id is dropped first; otherwise rearm() could take it for a
    // pending one and return without arming.
    of(limit).timer = 0;
    expire(limit);
  });
}

void ConnectionDeadlines::expire(Limit limit) {
  Deadline& deadline = of(limit);
  const int64_t now = clock_->nowMs();
  // The head is looked up afresh on each round because the handler may stop other waits or change
  // the limit.
  while (deadline.limitMs > 0 && !deadline.waits.empty() &&
         now - deadline.waits.oldest().sinceMs > deadline.limitMs) {
    const int socket = deadline.waits.oldest().socket;
    // Ended before the handler runs, so a stopAll() from there finds no wait of this limit for the
    // socket, and the loop moves on even if the handler does nothing.
    deadline.waits.stop(socket);
    expired_(socket, limit, deadline.limitMs);
  }
  rearm(limit);
}
