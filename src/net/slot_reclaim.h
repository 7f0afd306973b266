// SlotReclaim: on a full server, which client a newcomer may displace.
//
// First the unconfirmed client that has waited longest for its name, once
// it has waited more than kSlotTakeoverAfterMs (and only while the name
// limit is on): a client that means to play names itself right after
// connecting, so only a silent or stalled one loses its slot. Else the
// confirmed client idle longest, once it has been idle more than the idle
// slot time (setIdleSlotMs(); 0: never).
//
// It owns the queue of confirmed clients by idle time (IdleQueue) and reads
// the queue of unconfirmed ones from ConnectionDeadlines; the network
// manager owns both, tells it of confirmations, activity and removals, and
// removes the client it names. Nothing here reads a clock or looks at a
// connection: the caller passes the time and says which sockets are open.
// Single thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "net/idle_queue.h"

class ConnectionDeadlines;

class SlotReclaim {
 public:
  static constexpr int64_t kSlotTakeoverAfterMs = 5000;

  struct Victim {
    int socket = -1;
    bool unconfirmed = false;  // else: confirmed and idle
    int64_t waitedMs = 0;      // for its name, or idle
  };

  explicit SlotReclaim(const ConnectionDeadlines& deadlines) : deadlines_(deadlines) {}

  void setIdleSlotMs(int64_t ms) { idleSlotMs_ = ms; }
  int64_t idleSlotMs() const { return idleSlotMs_; }

  // socket is confirmed: its idle time starts at nowMs (a second
  // confirmation keeps the first start). O(log confirmed).
  void confirmed(int socket, int64_t nowMs) { idle_.start(socket, nowMs); }
  // socket did something that counts against its idle time. O(1).
  void touch(int socket, int64_t nowMs) { idle_.touch(socket, nowMs); }
  void removed(int socket) { idle_.stop(socket); }
  void clear() { idle_.clear(); }

  // The client a newcomer may take the slot of at nowMs, or none. isOpen
  // says whether a socket still has an open connection. Amortised
  // O(log n) (see IdleQueue).
  std::optional<Victim> victim(int64_t nowMs, const std::function<bool(int)>& isOpen);

  const IdleQueue& idle() const { return idle_; }
  IdleQueue& idle() { return idle_; }

 private:
  const ConnectionDeadlines& deadlines_;
  IdleQueue idle_;
  int64_t idleSlotMs_ = 0;
};
