// FloodGate: the flood limits of the lobby, as back-pressure, never as loss.
//
// Each user has a FloodBudget, made full when it first sends and kept
// until the user is forgotten (so a reconnect within the grace time does
// not refill it); the budgets of games and of General_chat are shared
// (SharedBudgets). Before a frame is cut from a connection, admit()
// charges its cost: first the user's own buckets, which the frame waits
// for uncharged; once they can pay, the shared budgets of its room, which
// book it behind the frames booked before it (see SharedBudgets). When a
// budget cannot pay, the frame stays in the input with everything after
// it, and the socket is held until the budget will have refilled. The
// server then reads no more from a connection whose input reaches the
// network manager's input cap, and TCP slows the sender down: only the
// sender waits, nothing is dropped and frame order stays as it is.
//
// Server thread only. Memory: one budget per user that has sent a frame
// (about 110 bytes with its map node), one reservation per user whose frame
// waits for the shared budgets, and the shared buckets of rooms that were
// relayed to lately.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/server_settings.h"
#include "lobby/flood_budget.h"
#include "lobby/held_sockets.h"
#include "lobby/shared_budgets.h"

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
  struct Admission {
    Verdict verdict = Verdict::Pass;
    Budget budget = Budget::Frames;  // the one that held the frame
  };
  // Who sends: the user, its connection's socket, and its /24 block when
  // General_chat's block budgets apply (INET mode).
  struct Sender {
    uint32_t userId = 0;
    int socket = -1;
    std::optional<uint32_t> block;
  };

  // Applies to every budget at once; held sockets are looked at again in
  // the next pass, since a looser limit may let them go. blockBudgets: the
  // budgets of /24 blocks apply (INET mode).
  void setLimits(const Limits& limits, bool blockBudgets, int64_t nowMs);

  // Pass: the frame of sender may be handled at nowMs, and its cost was
  // taken. Otherwise the socket is held until the budget allows the frame;
  // HeldAndWarn when the user's own budget held it and the user is due its
  // warning (a sender that waits its turn in a shared budget is not told
  // of: it is not the one sending too much).
  Admission admit(const Sender& sender, const FrameCost& cost, int64_t nowMs);
  // Charges userId's byte budget with an answer already sent.
  void chargeAnswer(uint32_t userId, int64_t bytes, int64_t nowMs);

  // The longest frame General_chat relays (the longest lobby line, and
  // never more than the bursts of its shared budgets); 0: any.
  int64_t lobbyLineLimitBytes() const { return lobbyLineLimitBytes_; }
  bool blockBudgets() const { return blockBudgets_; }

  // Moves the sockets whose hold has ended into sockets (cleared first).
  void takeDue(int64_t nowMs, std::vector<int>& sockets) { held_.takeDue(nowMs, sockets); }
  // Keeps the holds on loop's timers, waking each socket whose hold ends
  // (see HeldSockets::attach()); detachHolds() before the loop goes.
  void attachHolds(EventLoop& loop, HeldSockets::Now now, HeldSockets::Wake wake) {
    held_.attach(loop, std::move(now), std::move(wake));
  }
  void detachHolds() { held_.detach(); }
  // Drops the shared budgets that are full (SharedBudgets::sweep()); the
  // owner runs it on a timer of kSweepIntervalMs.
  void sweep(int64_t nowMs) { shared_.sweep(rates_, nowMs); }
  // When the earliest hold ends; none while nothing is held.
  std::optional<int64_t> nextDueMs() const { return held_.nextDueMs(); }
  // Drops the budget of a user the lobby forgets.
  void forget(uint32_t userId) {
    budgets_.erase(userId);
    reservations_.erase(userId);
  }

  const HeldSockets& held() const { return held_; }

 private:
  Admission hold(FloodBudget& budget, int socket, const FrameDue& due, bool own, int64_t nowMs);

  FloodRates rates_;
  int64_t lobbyLineLimitBytes_ = 0;
  bool blockBudgets_ = false;
  std::unordered_map<uint32_t, FloodBudget> budgets_;
  // The frames booked with the shared budgets that wait for their debts,
  // by user: few at a time, so kept apart from the budgets.
  std::unordered_map<uint32_t, Reservation> reservations_;
  SharedBudgets shared_;
  HeldSockets held_;
};
