/*
 * Stores each due time where a WaitQueue keeps the start of a wait, so the queue's oldest entry is
 * the next socket due.
 */
#include "lobby/held_sockets.h"

void HeldSockets::hold(int socket, int64_t dueMs) { due_.restart(socket, dueMs); }

void HeldSockets::takeDue(int64_t nowMs, std::vector<int>& sockets) {
  sockets.clear();
  while (!due_.empty() && due_.oldest().sinceMs <= nowMs) {
    const int socket = due_.oldest().socket;
    due_.stop(socket);
    sockets.push_back(socket);
  }
}

void HeldSockets::makeAllDue(int64_t nowMs) {
  std::vector<int> held;
  // The sockets are copied out first, because restarting them inside forEach() would change the
  // queue during its walk.
  due_.forEach([&held](const WaitQueue::Wait& wait) { held.push_back(wait.socket); });
  due_.clear();
  for (const int socket : held) due_.start(socket, nowMs);
}

std::optional<int64_t> HeldSockets::nextDueMs() const {
  if (due_.empty()) return std::nullopt;
  return due_.oldest().sinceMs;
}
