// FloodGate: the flood limits of the lobby, as back-pressure, never as loss.
//
// Each user has a FloodBudget in its record, made full when it first sends
// and kept until the user is forgotten with its record (so a reconnect
// within the grace time, which takes the record over, does not refill it);
// the budgets of games and of General_chat are shared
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
// Server thread only. Memory: the users' budgets are their records' (48
// bytes each); the gate keeps one reservation per user whose frame waits
// for the shared budgets, the time of each warning of the last minute or
// two, and the shared buckets of rooms that were relayed to lately.
#pragma once

#include <cstdint>
#include <functional>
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

  // Calls its argument once with every user's budget (the owner of the
  // records walks them).
  using EachBudget = std::function<void(const std::function<void(FloodBudget&)>&)>;

  // Applies to every budget at once, the users' (eachBudget; empty while
  // no user has one) and the shared ones; held sockets are looked at again
  // in the next pass, since a looser limit may let them go. blockBudgets:
  // the budgets of /24 blocks apply (INET mode). O(users).
  void setLimits(const Limits& limits, bool blockBudgets, int64_t nowMs, const EachBudget& eachBudget);

  // Pass: the frame of sender, whose own budget is budget (made full here
  // when it was not made yet), may be handled at nowMs, and its cost was
  // taken. Otherwise the socket is held until the budget allows the frame;
  // HeldAndWarn when the user's own budget held it and the user is due its
  // warning (a sender that waits its turn in a shared budget is not told
  // of: it is not the one sending too much). O(1), no look-up while no
  // frame waits for the shared budgets.
  Admission admit(const Sender& sender, FloodBudget& budget, const FrameCost& cost, int64_t nowMs);
  // After admit() passed a frame of cost at nowMs: charges the same cost
  // for up to count more frames behind it, the frames the user's budget
  // and then the shared budgets would each pass at once in turn, and
  // returns how many (0 when the next one must be asked for on its own).
  // They are as admitted; what is not served goes back with giveBack().
  // O(1): one fill and one charge of each bucket for the whole run.
  int64_t admitRun(const Sender& sender, FloodBudget& budget, const FrameCost& cost, int64_t count, int64_t nowMs);
  // Gives back count frames of cost that admitRun() charged at this nowMs.
  void giveBack(const Sender& sender, FloodBudget& budget, const FrameCost& cost, int64_t count);
  // Charges a user's byte budget with an answer already sent.
  void chargeAnswer(FloodBudget& budget, int64_t bytes, int64_t nowMs);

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
  // Drops the shared budgets that are full (SharedBudgets::sweep()) and
  // the warnings older than kWarningIntervalMs; the owner runs it on a
  // timer of kSweepIntervalMs.
  void sweep(int64_t nowMs);
  // When the earliest hold ends; none while nothing is held.
  std::optional<int64_t> nextDueMs() const { return held_.nextDueMs(); }
  // Drops the reservation and warning of a user the lobby forgets (its
  // budget goes with its record).
  void forget(uint32_t userId) {
    reservations_.erase(userId);
    warnedAtMs_.erase(userId);
  }

  const HeldSockets& held() const { return held_; }
  // Calls visit(userId) for each reservation and each warning the gate
  // keeps, for the lobby's checks: forget() drops both with the user.
  template <class Visit>
  void forEachUserKept(Visit visit) const {
    for (const auto& [id, reservation] : reservations_) visit(id);
    for (const auto& [id, atMs] : warnedAtMs_) visit(id);
  }

 private:
  Admission hold(uint32_t userId, int socket, const FrameDue& due, bool own, int64_t nowMs);
  // budget, made full under the current rates when it was not made yet.
  FloodBudget& made(FloodBudget& budget, int64_t nowMs) {
    if (!budget.made()) budget = FloodBudget(rates_, nowMs);
    return budget;
  }

  FloodRates rates_;
  int64_t lobbyLineLimitBytes_ = 0;
  bool blockBudgets_ = false;
  // The frames booked with the shared budgets that wait for their debts,
  // by user: few at a time, so kept apart from the budgets.
  std::unordered_map<uint32_t, Reservation> reservations_;
  // When each user held by its own budget was last told of in the log, by
  // user: only those of the last kWarningIntervalMs matter, and the sweep
  // drops the others, so an idle user costs nothing here.
  std::unordered_map<uint32_t, int64_t> warnedAtMs_;
  SharedBudgets shared_;
  HeldSockets held_;
};
