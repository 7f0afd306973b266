// WaitQueue: connections that wait for something (a name, the rest of a
// frame, their flood budget), earliest time first, so that a time limit or
// a due time is checked by looking at the head alone.
//
// Each socket is listed at most once, with one time: when its wait began,
// or when it is due. start() of a socket listed already keeps its first
// time; restart() moves it. Starting, stopping and finding a wait cost
// O(log n) in the listed sockets; looking at the earliest costs O(1).
// Memory is one entry per waiting socket, none for the others. It keeps
// times only and runs nothing: each owner (ConnectionDeadlines, the
// network manager's soft output limit, the lobby's HeldSockets) keeps one
// timer of the event loop at its head. Single thread, like its owners.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

class WaitQueue {
 public:
  struct Wait {
    int64_t sinceMs = 0;
    int socket = -1;
  };

  // Lists socket as waiting since nowMs; nothing when it is listed already.
  void start(int socket, int64_t nowMs) {
    if (!since_.try_emplace(socket, nowMs).second) return;
    order_.emplace(nowMs, socket);
  }
  // Lists socket as waiting since nowMs, also when it was listed already.
  void restart(int socket, int64_t nowMs) {
    stop(socket);
    start(socket, nowMs);
  }
  // Ends the wait of socket; nothing when it is not listed.
  void stop(int socket) {
    const auto at = since_.find(socket);
    if (at == since_.end()) return;
    order_.erase({at->second, socket});
    since_.erase(at);
  }
  bool contains(int socket) const { return since_.contains(socket); }
  bool empty() const { return order_.empty(); }
  size_t size() const { return order_.size(); }
  // The wait that began first (the lower socket on a tie).
  // REQUIRES: !empty().
  Wait oldest() const { return {order_.begin()->first, order_.begin()->second}; }
  // Calls visit(Wait) for every wait, oldest first.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (const auto& [sinceMs, socket] : order_) visit(Wait{sinceMs, socket});
  }
  void clear() {
    order_.clear();
    since_.clear();
  }

 private:
  std::set<std::pair<int64_t, int>> order_;
  std::unordered_map<int, int64_t> since_;
};
