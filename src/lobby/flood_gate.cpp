/*
 * Decides for each frame whether its sender's budget can pay now; if not, nothing is charged, and
 * the socket is held until a rounded time.
 */
#include "lobby/flood_gate.h"

namespace {

// Rounding up means no socket wakes before its budget is ready: with grain 10, 101 becomes 110 and
// 110 stays 110.
int64_t roundUp(int64_t ms, int64_t grain) { return (ms + grain - 1) / grain * grain; }

}  // namespace

void FloodGate::setLimits(const Limits& limits, int64_t nowMs) {
  limits_ = limits;
  for (auto& [id, budget] : budgets_) budget.setLimits(limits, nowMs);
  held_.makeAllDue(nowMs);
}

bool FloodGate::off() const {
  const auto pairOff = [](int64_t perSecond, int64_t burst) { return perSecond <= 0 || burst <= 0; };
  return pairOff(limits_.framesPerSecond, limits_.frameBurst) &&
         pairOff(limits_.lobbyBytesPerSecond, limits_.lobbyBurstBytes) &&
         pairOff(limits_.lobbyChatPerSecond, limits_.lobbyChatBurst);
}

FloodGate::Verdict FloodGate::admit(uint32_t userId, int socket, const FrameCost& cost, int64_t nowMs) {
  if (off()) return Verdict::Pass;
  FloodBudget& budget = budgets_.try_emplace(userId, limits_, nowMs).first->second;
  const int64_t readyAtMs = budget.readyAtMs(cost, nowMs);
  if (readyAtMs <= nowMs) {
    budget.take(cost, nowMs);
    return Verdict::Pass;
  }
  held_.hold(socket, roundUp(readyAtMs, kHoldGrainMs));
  // A hold inside the interval leaves the stamp alone, so a user held without pause is still named
  // again once the interval has passed.
  if (budget.lastWarningMs >= 0 && nowMs - budget.lastWarningMs < kWarningIntervalMs) return Verdict::Held;
  budget.lastWarningMs = nowMs;
  return Verdict::HeldAndWarn;
}
