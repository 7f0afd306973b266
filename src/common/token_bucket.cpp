#include "common/token_bucket.h"

#include <algorithm>

void TokenBucket::setLimit(int64_t perSecond, int64_t burst, int64_t nowMs) {
  const bool wasOff = off();
  if (!wasOff) refill(nowMs);
  perSecond_ = std::max<int64_t>(perSecond, 0);
  burst_ = std::max<int64_t>(burst, 0);
  lastMs_ = nowMs;
  if (off()) {
    milliTokens_ = 0;
    return;
  }
  milliTokens_ = wasOff ? burst_ * kMilli : std::min(milliTokens_, burst_ * kMilli);
}

void TokenBucket::refill(int64_t nowMs) {
  const int64_t elapsedMs = nowMs - lastMs_;
  // A clock that was restarted (the timer's reset) gives nothing back.
  lastMs_ = nowMs;
  if (elapsedMs <= 0) return;
  const int64_t room = burst_ * kMilli - milliTokens_;
  if (room <= 0) return;
  // perSecond tokens a second are perSecond thousandths a millisecond. The
  // product is only formed when it is below room + perSecond.
  const int64_t fillMs = (room + perSecond_ - 1) / perSecond_;
  milliTokens_ += elapsedMs >= fillMs ? room : std::min(room, elapsedMs * perSecond_);
}

int64_t TokenBucket::readyAtMs(int64_t cost, int64_t nowMs) {
  if (off() || cost <= 0) return nowMs;
  refill(nowMs);
  const int64_t needed = std::min(cost, burst_) * kMilli;
  if (milliTokens_ >= needed) return nowMs;
  const int64_t missing = needed - milliTokens_;
  return nowMs + (missing + perSecond_ - 1) / perSecond_;
}

void TokenBucket::take(int64_t cost, int64_t nowMs) {
  if (off() || cost <= 0) return;
  refill(nowMs);
  milliTokens_ -= cost * kMilli;
}

int64_t TokenBucket::tokens(int64_t nowMs) {
  if (off()) return 0;
  refill(nowMs);
  // Rounded towards minus infinity: a bucket in debt by a fraction holds -1.
  return milliTokens_ >= 0 ? milliTokens_ / kMilli : -((-milliTokens_ + kMilli - 1) / kMilli);
}
