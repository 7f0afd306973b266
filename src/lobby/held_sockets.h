// HeldSockets: connections whose next frame waits for its sender's budget,
// each with the lobby time at which it may go on.
//
// The main loop does not look at a held connection again until then: it
// takes the due ones at the start of a pass and lists them for that pass's
// walk, and it waits no longer than until the earliest due time. A held
// connection therefore costs nothing while it waits, however full its
// input. Each socket is held once; holding it again moves its time.
// Cost O(log held) a change.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

class HeldSockets {
 public:
  void hold(int socket, int64_t dueMs);
  // Moves the sockets due at nowMs or before into sockets (cleared first)
  // and forgets them.
  void takeDue(int64_t nowMs, std::vector<int>& sockets);
  // Makes every held socket due at nowMs (the limits have changed).
  void makeAllDue(int64_t nowMs);
  // The earliest due time; none while nothing is held.
  std::optional<int64_t> nextDueMs() const;
  bool holds(int socket) const { return dueBySocket_.contains(socket); }
  size_t size() const { return dueBySocket_.size(); }

 private:
  std::set<std::pair<int64_t, int>> byDue_;
  std::unordered_map<int, int64_t> dueBySocket_;
};
