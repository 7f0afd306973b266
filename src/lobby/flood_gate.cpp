#include "lobby/flood_gate.h"

namespace {

int64_t roundUp(int64_t ms, int64_t grain) { return (ms + grain - 1) / grain * grain; }

}  // namespace

void FloodGate::setLimits(const Limits& limits, int64_t nowMs) {
  const FloodRates rates = FloodRates::of(limits);
  for (auto& [id, budget] : budgets_) budget.setRates(rates_, rates, nowMs);
  rates_ = rates;
  held_.makeAllDue(nowMs);
}

FloodGate::Verdict FloodGate::admit(uint32_t userId, int socket, const FrameCost& cost, int64_t nowMs) {
  if (rates_.off()) return Verdict::Pass;
  FloodBudget& budget = budgets_.try_emplace(userId, rates_, nowMs).first->second;
  const int64_t readyAtMs = budget.readyAtMs(rates_, cost, nowMs);
  if (readyAtMs <= nowMs) {
    budget.take(rates_, cost, nowMs);
    return Verdict::Pass;
  }
  held_.hold(socket, roundUp(readyAtMs, kHoldGrainMs));
  if (budget.lastWarningMs >= 0 && nowMs - budget.lastWarningMs < kWarningIntervalMs) return Verdict::Held;
  budget.lastWarningMs = nowMs;
  return Verdict::HeldAndWarn;
}
