// FloodGate: the flood limits of the lobby, as back-pressure, never as loss.
//
// Each user has a FloodBudget, made full when it first sends and kept
// until the user is forgotten (so a reconnect within the grace time does
// not refill it). Before a frame is cut from a connection, admit() charges
// its cost; when the budget cannot pay, the frame stays in the input with
// everything after it, and the socket is held until the budget will have
// refilled. The server then reads no more from a connection whose input
// reaches the network manager's input cap, and TCP slows the sender down:
// only the sender waits, nothing is dropped and frame order stays as it is.
//
// Server thread only. Memory: one budget per user that has sent a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "config/server_settings.h"
#include "lobby/flood_budget.h"
#include "lobby/held_sockets.h"

class FloodGate {
 public:
  // Held connections are looked at again on a grid of this many
  // milliseconds, so that many of them wake in one pass and a loop with
  // held frames makes at most 100 passes a second for them; a frame
  // budget of 100 a second gains one frame per step of the grid.
  static constexpr int64_t kHoldGrainMs = 10;
  // A held user is named in the log at most once in this time.
  static constexpr int64_t kWarningIntervalMs = 60000;

  enum class Verdict { Pass, Held, HeldAndWarn };

  // Applies to every budget at once; held sockets are looked at again in
  // the next pass, since a looser limit may let them go.
  void setLimits(const Limits& limits, int64_t nowMs);

  // Pass: the frame of userId's connection on socket may be handled at
  // nowMs, and its cost was taken. Otherwise the socket is held until the
  // budget allows the frame; HeldAndWarn when the user is due its warning.
  Verdict admit(uint32_t userId, int socket, const FrameCost& cost, int64_t nowMs);

  // Moves the sockets whose hold has ended into sockets (cleared first).
  void takeDue(int64_t nowMs, std::vector<int>& sockets) { held_.takeDue(nowMs, sockets); }
  // When the earliest hold ends; none while nothing is held.
  std::optional<int64_t> nextDueMs() const { return held_.nextDueMs(); }
  // Drops the budget of a user the lobby forgets.
  void forget(uint32_t userId) { budgets_.erase(userId); }

  const HeldSockets& held() const { return held_; }

 private:
  FloodRates rates_;
  std::unordered_map<uint32_t, FloodBudget> budgets_;
  HeldSockets held_;
};
