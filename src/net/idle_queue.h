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
// last one.
//
// Memory: entries are a flat table indexed by socket (descriptors are
// small and reused lowest first), 16 bytes a slot; the order is a binary
// heap of places, 16 bytes each. A stopped or moved entry leaves its old
// place behind, told apart by its ticket and dropped when it reaches the
// head; the heap is rebuilt once it holds about twice as many places as
// entries, so it stays within that. About 50 bytes a listed socket.
// Single thread, like its owner (SlotReclaim, in the network manager).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class IdleQueue {
 public:
  struct Idle {
    int64_t sinceMs = 0;
    int socket = -1;
  };

  IdleQueue() = default;
  // Tickets are given from lastTicket + 1 on: a test starts near the end
  // of their range to cross a renumbering.
  explicit IdleQueue(uint32_t lastTicket) : lastTicket_(lastTicket) {}

  // Lists socket as idle since nowMs; nothing when it is listed already.
  void start(int socket, int64_t nowMs) {
    if (socket < 0 || contains(socket)) return;
    if (static_cast<size_t>(socket) >= entries_.size()) entries_.resize(static_cast<size_t>(socket) + 1);
    entries_[static_cast<size_t>(socket)].lastMs = nowMs;
    ++listed_;
    place(socket, nowMs);
  }
  // socket did something at nowMs; nothing when it is not listed. O(1).
  void touch(int socket, int64_t nowMs) {
    if (!contains(socket)) return;
    Entry& entry = entries_[static_cast<size_t>(socket)];
    if (nowMs > entry.lastMs) entry.lastMs = nowMs;
  }
  void stop(int socket) {
    if (!contains(socket)) return;
    entries_[static_cast<size_t>(socket)].ticket = 0;
    --listed_;
    if (places_.size() > kRebuildSlack + 2 * listed_) rebuild();
  }
  // The listed socket idle longest and since when (the lower socket on a
  // tie), or nothing when none is listed. Mends the order first, as told
  // above.
  std::optional<Idle> longestIdle() {
    while (!places_.empty()) {
      const Place head = places_.front();
      if (current(head) && entries_[static_cast<size_t>(head.socket)].lastMs == head.placedMs) {
        return Idle{head.placedMs, head.socket};
      }
      std::pop_heap(places_.begin(), places_.end(), Later{});
      places_.pop_back();
      if (current(head)) place(head.socket, entries_[static_cast<size_t>(head.socket)].lastMs);
    }
    return std::nullopt;
  }
  bool contains(int socket) const {
    return socket >= 0 && static_cast<size_t>(socket) < entries_.size() &&
           entries_[static_cast<size_t>(socket)].ticket != 0;
  }
  bool empty() const { return listed_ == 0; }
  size_t size() const { return listed_; }
  // Calls visit(socket) for every listed socket, in the order of sockets.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (size_t socket = 0; socket < entries_.size(); ++socket) {
      if (entries_[socket].ticket != 0) visit(static_cast<int>(socket));
    }
  }
  // Whether the table and the order agree: the heap is one, each entry has
  // exactly one current place, none touched before it was placed. O(n).
  bool consistent() const {
    if (!std::is_heap(places_.begin(), places_.end(), Later{})) return false;
    size_t currentPlaces = 0;
    for (const Place& at : places_) {
      if (!current(at)) continue;
      ++currentPlaces;
      if (entries_[static_cast<size_t>(at.socket)].lastMs < at.placedMs) return false;
    }
    size_t listed = 0;
    forEach([&](int) { ++listed; });
    return listed == listed_ && currentPlaces == listed_;
  }
  void clear() {
    entries_.clear();
    places_.clear();
    listed_ = 0;
  }

 private:
  // Places beyond twice the entries before the heap is rebuilt: spares a
  // rebuild on every stop of a small queue.
  static constexpr size_t kRebuildSlack = 64;

  struct Entry {
    int64_t lastMs = 0;   // its latest activity, its place's time or later
    uint32_t ticket = 0;  // its current place's; 0: not listed
  };
  // 16 bytes: tickets are 32 bits, numbered afresh before they run out.
  struct Place {
    int64_t placedMs;
    uint32_t ticket;
    int socket;
  };
  static_assert(sizeof(Place) == 16, "every listed socket holds one or two places");
  // The heap's order: the earliest time on top, the lower socket on a tie.
  struct Later {
    bool operator()(const Place& a, const Place& b) const {
      return a.placedMs != b.placedMs ? a.placedMs > b.placedMs : a.socket > b.socket;
    }
  };

  bool current(const Place& at) const {
    return static_cast<size_t>(at.socket) < entries_.size() &&
           entries_[static_cast<size_t>(at.socket)].ticket == at.ticket;
  }
  // Gives socket's entry a new place at ms, the old one no longer current.
  void place(int socket, int64_t ms) {
    if (lastTicket_ == UINT32_MAX) renumber();
    const uint32_t ticket = ++lastTicket_;
    entries_[static_cast<size_t>(socket)].ticket = ticket;
    places_.push_back(Place{ms, ticket, socket});
    std::push_heap(places_.begin(), places_.end(), Later{});
  }
  // Keeps the current places alone. O(n).
  void rebuild() {
    std::erase_if(places_, [this](const Place& at) { return !current(at); });
    std::make_heap(places_.begin(), places_.end(), Later{});
  }
  // Keeps the current places alone and gives them the tickets from 1 on,
  // so that no ticket is given twice while a place holds it. O(n), once
  // per four billion places.
  void renumber() {
    rebuild();
    lastTicket_ = 0;
    for (Place& at : places_) {
      at.ticket = ++lastTicket_;
      entries_[static_cast<size_t>(at.socket)].ticket = at.ticket;
    }
  }

  std::vector<Entry> entries_;
  std::vector<Place> places_;
  size_t listed_ = 0;
  uint32_t lastTicket_ = 0;
};
