/*
 * Judges only the longest wait of each queue: the oldest unconfirmed client first, then, if that
 * gives no victim, the client idle longest.
 */
#include "net/slot_reclaim.h"

#include "net/connection_deadlines.h"

std::optional<SlotReclaim::Victim> SlotReclaim::victim(int64_t nowMs, const std::function<bool(int)>& isOpen) {
  using Limit = ConnectionDeadlines::Limit;
  const WaitQueue& unconfirmed = deadlines_.waits(Limit::Name);
  if (deadlines_.limitMs(Limit::Name) != 0 && !unconfirmed.empty()) {
    const WaitQueue::Wait oldest = unconfirmed.oldest();
    const int64_t waitedMs = nowMs - oldest.sinceMs;
    // Strictly more: 5000 ms keeps the slot, 5001 loses it. A closed oldest socket sends the
    // choice on to the idle queue.
    if (waitedMs > kSlotTakeoverAfterMs && isOpen(oldest.socket)) return Victim{oldest.socket, true, waitedMs};
  }
  if (idleSlotMs_ == 0) return std::nullopt;
  const std::optional<IdleQueue::Idle> idlest = idle_.longestIdle();
  if (!idlest) return std::nullopt;
  const int64_t idleMs = nowMs - idlest->sinceMs;
  if (idleMs <= idleSlotMs_ || !isOpen(idlest->socket)) return std::nullopt;
  return Victim{idlest->socket, false, idleMs};
}
