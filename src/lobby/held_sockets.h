// HeldSockets: connections whose next frame waits for its sender's budget,
// each with the lobby time at which it may go on.
//
// The main loop does not look at a held connection again until then. Once
// attached to an event loop, the holds keep one timer there, at the
// earliest due time, moved as the earliest hold changes: when it runs it
// hands every socket that is due to the wake handler (the lobby lists them
// for that pass's walk), and since the loop never waits past its next
// timer, the pass wait needs no look at the holds. A held connection
// therefore costs nothing while it waits, however full its input. Each
// socket is held once; holding it again moves its time. Cost O(log held) a
// change, plus O(log timers) when the earliest one changes.
//
// The owner of the gate (the lobby) attaches it and detaches it before the
// loop goes; the loop owns only the timer's callback. Without a loop the
// holds are only kept, and takeDue() hands them out. Single thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "net/timer_queue.h"
#include "net/wait_queue.h"

class EventLoop;

class HeldSockets {
 public:
  // Reads the lobby time the holds are kept in.
  using Now = std::function<int64_t()>;
  // Called from the loop's timer with each socket whose hold has ended.
  using Wake = std::function<void(int socket)>;

  HeldSockets() = default;
  ~HeldSockets() { detach(); }
  HeldSockets(const HeldSockets&) = delete;
  HeldSockets& operator=(const HeldSockets&) = delete;

  // Keeps the holds on loop's timers from now on (the earliest due now is
  // armed at once).
  void attach(EventLoop& loop, Now now, Wake wake);
  // Cancels the timer and forgets the loop; the holds stay.
  void detach();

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

  // The timer on the loop (0: none) and the due time it was armed for;
  // for the checker: armed exactly while attached and something is held.
  TimerId timer() const { return timer_; }
  int64_t armedForMs() const { return armedForMs_; }
  bool attached() const { return loop_ != nullptr; }

 private:
  // Arms, moves or cancels the timer for the earliest hold.
  void rearm();
  void wakeDue();

  // Each held socket with its due time, the earliest first.
  WaitQueue due_;
  EventLoop* loop_ = nullptr;
  Now now_;
  Wake wake_;
  TimerId timer_ = 0;
  int64_t armedForMs_ = 0;
  std::vector<int> woken_;
};
