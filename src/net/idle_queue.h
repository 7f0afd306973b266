// IdleQueue: confirmed connections ordered by when they last did something
// that counts, so that the one idle longest is found at the head.
//
// Activity is frequent (every frame a named user sends) and the question
// "who is idle longest" rare (a newcomer at a full server), so a touch
// only writes the time beside the entry, O(1), and the order is mended
// lazily: longestIdle() moves each head whose entry was touched since it
// was placed to its new place, until the head is one that was not. Every
// such move pays for at least one touch, so over time the queue costs
// O(log n) per touch at most, and nothing while nobody asks; a single
// question can still move many entries, as many as were touched since the
// last one. Memory is one map entry and one set node per listed socket.
// Single thread, like its owner (the network manager).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

class IdleQueue {
 public:
  struct Idle {
    int64_t sinceMs = 0;
    int socket = -1;
  };

  // Lists socket as idle since nowMs; nothing when it is listed already.
  void start(int socket, int64_t nowMs) {
    if (!entries_.try_emplace(socket, Entry{nowMs, nowMs}).second) return;
    order_.emplace(nowMs, socket);
  }
  // socket did something at nowMs; nothing when it is not listed. O(1).
  void touch(int socket, int64_t nowMs) {
    const auto at = entries_.find(socket);
    if (at != entries_.end() && nowMs > at->second.lastMs) at->second.lastMs = nowMs;
  }
  void stop(int socket) {
    const auto at = entries_.find(socket);
    if (at == entries_.end()) return;
    order_.erase({at->second.placedMs, socket});
    entries_.erase(at);
  }
  // The listed socket idle longest and since when (the lower socket on a
  // tie), or nothing when none is listed. Mends the order first, as told
  // above.
  std::optional<Idle> longestIdle() {
    while (!order_.empty()) {
      const auto [placedMs, socket] = *order_.begin();
      Entry& entry = entries_.at(socket);
      if (entry.lastMs == placedMs) return Idle{placedMs, socket};
      order_.erase(order_.begin());
      order_.emplace(entry.lastMs, socket);
      entry.placedMs = entry.lastMs;
    }
    return std::nullopt;
  }
  bool contains(int socket) const { return entries_.contains(socket); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  // Calls visit(socket) for every listed socket, in no set order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (const auto& [socket, entry] : entries_) visit(socket);
  }
  // Whether the map and the order agree: one place per entry, each at its
  // placed time, none touched before it was placed. O(n).
  bool consistent() const {
    if (order_.size() != entries_.size()) return false;
    for (const auto& [socket, entry] : entries_) {
      if (entry.lastMs < entry.placedMs || !order_.contains({entry.placedMs, socket})) return false;
    }
    return true;
  }
  void clear() {
    order_.clear();
    entries_.clear();
  }

 private:
  struct Entry {
    int64_t placedMs;  // its place in order_
    int64_t lastMs;    // its latest activity, placedMs or later
  };
  std::set<std::pair<int64_t, int>> order_;
  std::unordered_map<int, Entry> entries_;
};
