/*
 * Does the token arithmetic in thousandths, in two layers: the level changes a bare amount, and
 * the bucket adds the time of its last refill. A bucket call such as take() first refills up to
 * nowMs, then hands the work to the level. Waits are rounded up to whole milliseconds, so the
 * tokens are there when the wait ends.
 */
#include "common/token_bucket.h"

#include <algorithm>

void TokenLevel::setRate(const TokenRate& before, const TokenRate& after) {
  if (after.off()) {
    milliTokens_ = 0;
    return;
  }
  // With a new burst of 5, a level of 8000 is cut to 5000, while a debt of -500 stays, as min()
  // never raises it.
  milliTokens_ = before.off() ? after.burst * kMilli : std::min(milliTokens_, after.burst * kMilli);
}

void TokenLevel::fillFor(const TokenRate& rate, int64_t elapsedMs) {
  const int64_t room = rate.burst * kMilli - milliTokens_;
  if (room <= 0) return;
  // perSecond tokens a second are perSecond thousandths a millisecond. The
  // product is only formed when it is below room + perSecond.
  const int64_t fillMs = (room + rate.perSecond - 1) / rate.perSecond;
  // With perSecond 3 and room 1000, fillMs is 334: 333 ms add 999, and from 334 ms on exactly room
  // is added.
  milliTokens_ += elapsedMs >= fillMs ? room : std::min(room, elapsedMs * rate.perSecond);
}

int64_t TokenLevel::waitMs(const TokenRate& rate, int64_t needed) const {
  const int64_t missing = needed - milliTokens_;
  // Missing 500 at 300 a second gives 2 ms, as 1 ms would bring only 300.
  return (missing + rate.perSecond - 1) / rate.perSecond;
}

int64_t TokenLevel::tokens(const TokenRate& rate) const {
  if (rate.off()) return 0;
  // Rounded towards minus infinity: a bucket in debt by a fraction holds -1.
  return milliTokens_ >= 0 ? milliTokens_ / kMilli : -((-milliTokens_ + kMilli - 1) / kMilli);
}

void TokenBucket::setRate(const TokenRate& before, const TokenRate& after, int64_t nowMs) {
  // The time up to now is credited at the old rate, before the new one applies.
  if (!before.off()) refill(before, nowMs);
  // Needed when the bucket was off: no refill moved lastMs_, and the next one would credit the
  // time spent off.
  lastMs_ = nowMs;
  level_.setRate(before, after);
}

void TokenBucket::refill(const TokenRate& rate, int64_t nowMs) {
  const int64_t elapsedMs = nowMs - lastMs_;
  // A clock that was restarted (the timer's reset) gives nothing back.
  lastMs_ = nowMs;
  level_.fill(rate, elapsedMs);
}

int64_t TokenBucket::readyAtMs(const TokenRate& rate, int64_t cost, int64_t nowMs) {
  if (rate.off() || cost <= 0) return nowMs;
  refill(rate, nowMs);
  return level_.readyAtMs(rate, cost, nowMs);
}

void TokenBucket::take(const TokenRate& rate, int64_t cost, int64_t nowMs) {
  if (rate.off() || cost <= 0) return;
  refill(rate, nowMs);
  level_.take(rate, cost);
}

int64_t TokenBucket::reserve(const TokenRate& rate, int64_t cost, int64_t nowMs) {
  take(rate, cost, nowMs);
  if (rate.off() || level_.milliTokens() >= 0) return nowMs;
  // A debt of 2500 thousandths at 1000 a second is paid after 3 ms.
  return nowMs + (-level_.milliTokens() + rate.perSecond - 1) / rate.perSecond;
}

int64_t TokenBucket::paysWithoutDebt(const TokenRate& rate, int64_t cost, int64_t count, int64_t nowMs) {
  if (rate.off() || cost <= 0) return count;
  refill(rate, nowMs);
  return level_.paysWithoutDebt(rate, cost, count);
}

bool TokenBucket::full(const TokenRate& rate, int64_t nowMs) {
  if (rate.off()) return true;
  refill(rate, nowMs);
  return level_.full(rate);
}

int64_t TokenBucket::tokens(const TokenRate& rate, int64_t nowMs) {
  if (rate.off()) return 0;
  refill(rate, nowMs);
  return level_.tokens(rate);
}
