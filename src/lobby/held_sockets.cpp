#include "lobby/held_sockets.h"

void HeldSockets::hold(int socket, int64_t dueMs) {
  const auto [at, inserted] = dueBySocket_.try_emplace(socket, dueMs);
  if (!inserted) {
    byDue_.erase({at->second, socket});
    at->second = dueMs;
  }
  byDue_.insert({dueMs, socket});
}

void HeldSockets::takeDue(int64_t nowMs, std::vector<int>& sockets) {
  sockets.clear();
  while (!byDue_.empty() && byDue_.begin()->first <= nowMs) {
    const int socket = byDue_.begin()->second;
    byDue_.erase(byDue_.begin());
    dueBySocket_.erase(socket);
    sockets.push_back(socket);
  }
}

void HeldSockets::makeAllDue(int64_t nowMs) {
  byDue_.clear();
  for (auto& [socket, dueMs] : dueBySocket_) {
    dueMs = nowMs;
    byDue_.insert({nowMs, socket});
  }
}

std::optional<int64_t> HeldSockets::nextDueMs() const {
  if (byDue_.empty()) return std::nullopt;
  return byDue_.begin()->first;
}
