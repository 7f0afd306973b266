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
#include <vector>

#include "net/wait_queue.h"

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
  bool holds(int socket) const { return due_.contains(socket); }
  size_t size() const { return due_.size(); }

 private:
  // Each held socket with its due time, the earliest first.
  WaitQueue due_;
};
