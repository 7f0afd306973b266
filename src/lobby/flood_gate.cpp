#include "lobby/flood_gate.h"

#include <algorithm>

namespace {

// Rounding up means no socket wakes before its budget is ready: with grain 10, 101 becomes 110 and
// 110 stays 110.
int64_t roundUp(int64_t ms, int64_t grain) { return (ms + grain - 1) / grain * grain; }

// The longest lobby line the settings allow: LobbyLineBytes, cut to the
// burst of every shared budget of General_chat that is on; 0: any.
int64_t lineLimitBytes(const Limits& limits, const FloodRates& rates, bool blockBudgets) {
  int64_t limit = limits.lobbyLineBytes;
  const auto cut = [&limit](const TokenRate& rate) {
    if (!rate.off()) limit = limit > 0 ? std::min(limit, rate.burst) : rate.burst;
  };
  cut(rates.lobbyTotal);
  if (blockBudgets) cut(rates.lobbyBlock);
  return limit;
}

}  // namespace

void FloodGate::setLimits(const Limits& limits, bool blockBudgets, int64_t nowMs, const EachBudget& eachBudget) {
  const FloodRates rates = FloodRates::of(limits);
  if (eachBudget) eachBudget([&](FloodBudget& budget) { budget.setRates(rates_, rates, nowMs); });
  shared_.setRates(rates_, rates, nowMs);
  rates_ = rates;
  blockBudgets_ = blockBudgets;
  lobbyLineLimitBytes_ = lineLimitBytes(limits, rates, blockBudgets);
  held_.makeAllDue(nowMs);
}

FloodGate::Admission FloodGate::admit(const Sender& sender, FloodBudget& userBudget, const FrameCost& cost,
                                      int64_t nowMs) {
  if (rates_.off()) return {};
  FloodBudget& budget = made(userBudget, nowMs);
  // Few frames wait for the shared budgets at a time: most frames spare the
  // look-up.
  if (const auto booked = reservations_.empty() ? reservations_.end() : reservations_.find(sender.userId);
      booked != reservations_.end()) {
    // Booked and paid already: it goes once its debts are repaid. Another
    // frame in its place (a new connection, another room) is charged anew.
    const Reservation& reservation = booked->second;
    if (reservation.isFor(cost) && reservation.dueMs > nowMs) {
      return hold(sender.userId, sender.socket, {reservation.dueMs, reservation.budget}, false, nowMs);
    }
    const bool paid = reservation.isFor(cost);
    reservations_.erase(booked);
    if (paid) return {};
  }
  const FrameDue ready = budget.takeIfReady(rates_, cost, nowMs);
  if (ready.atMs > nowMs) return hold(sender.userId, sender.socket, ready, true, nowMs);
  if (cost.roomBytes <= 0) return {};
  const FrameDue due =
      shared_.reserve(rates_, cost.room, blockBudgets_ ? sender.block : std::nullopt, cost.roomBytes, nowMs);
  if (due.atMs <= nowMs) return {};
  reservations_.emplace(sender.userId, Reservation{due.atMs, cost.room, cost.size, cost.type, due.budget});
  return hold(sender.userId, sender.socket, due, false, nowMs);
}

int64_t FloodGate::admitRun(const Sender& sender, FloodBudget& budget, const FrameCost& cost, int64_t count,
                            int64_t nowMs) {
  if (rates_.off() || count <= 0) return count;
  const int64_t own = budget.takeRun(rates_, cost, count, nowMs);
  if (own <= 0 || cost.roomBytes <= 0) return own;
  const std::optional<uint32_t> block = blockBudgets_ ? sender.block : std::nullopt;
  const int64_t shared = shared_.reserveRun(rates_, cost.room, block, cost.roomBytes, own, nowMs);
  // The frames the room cannot take now are asked for one by one, from the
  // first of them: that one books its place in the room's queue.
  if (shared < own) budget.giveBack(rates_, cost, own - shared);
  return shared;
}

void FloodGate::giveBack(const Sender& sender, FloodBudget& budget, const FrameCost& cost, int64_t count) {
  if (rates_.off() || count <= 0) return;
  budget.giveBack(rates_, cost, count);
  if (cost.roomBytes <= 0) return;
  shared_.giveBack(rates_, cost.room, blockBudgets_ ? sender.block : std::nullopt, cost.roomBytes, count);
}

void FloodGate::chargeAnswer(FloodBudget& budget, int64_t bytes, int64_t nowMs) {
  if (rates_.userBytes.off() || bytes <= 0) return;
  made(budget, nowMs).chargeUserBytes(rates_, bytes, nowMs);
}

FloodGate::Admission FloodGate::hold(uint32_t userId, int socket, const FrameDue& due, bool own, int64_t nowMs) {
  held_.hold(socket, roundUp(due.atMs, kHoldGrainMs));
  if (!own) return {Verdict::Held, due.budget};
  const auto [warned, first] = warnedAtMs_.try_emplace(userId, nowMs);
  if (!first && nowMs - warned->second < kWarningIntervalMs) return {Verdict::Held, due.budget};
  warned->second = nowMs;
  return {Verdict::HeldAndWarn, due.budget};
}

void FloodGate::sweep(int64_t nowMs) {
  shared_.sweep(rates_, nowMs);
  std::erase_if(warnedAtMs_, [nowMs](const auto& warned) { return nowMs - warned.second >= kWarningIntervalMs; });
}
