// TokenBucket: a rate limit with a burst, on a millisecond clock the caller
// reads (the lobby's timer, so tests cross it in fake time).
//
// The bucket holds up to `burst` tokens and gains `perSecond` of them a
// second. Something that costs more than is there waits: readyAtMs() says
// until when, and take() spends the cost. A cost above the burst is let
// through once the bucket is full and leaves it in debt, so nothing waits
// for ever and the average rate still holds. A rate or burst of 0 turns the
// bucket off: everything is ready at once and take() spends nothing.
//
// The rate and depth (TokenRate) are kept apart from what a bucket holds,
// and handed to each call: the lobby keeps a bucket of each kind per user,
// all under the same settings, and so stores the settings once, not once
// per user. A bucket is 16 bytes.
//
// Tokens are counted in thousandths, so a rate of a few a second refills by
// the millisecond without rounding away; every value stays far inside
// 64 bits for settings up to kMaxSettingValue. Cost O(1), no allocation.
#pragma once

#include <cstdint>

// How fast buckets fill and how much they hold; negative values count as 0.
struct TokenRate {
  int64_t perSecond = 0;
  int64_t burst = 0;
  bool off() const { return perSecond <= 0 || burst <= 0; }
};

// What a bucket holds, without its clock: the part several buckets that
// always move on together can keep beside one clock of theirs (a user's
// buckets: FloodBudget). Every call is made at the time of the owner's
// last fill(). 8 bytes.
class TokenLevel {
 public:
  // As TokenBucket::setRate(), once the level was filled up to now.
  void setRate(const TokenRate& before, const TokenRate& after);
  // Adds what rate gives in elapsedMs (nothing while off, or when the
  // clock went back), up to the burst. Inline, with readyAtMs() and take():
  // a user's five buckets are asked for every frame it sends, mostly
  // within the millisecond of the last and with tokens to spare.
  void fill(const TokenRate& rate, int64_t elapsedMs) {
    if (elapsedMs > 0 && !rate.off()) fillFor(rate, elapsedMs);
  }
  // As TokenBucket::readyAtMs() and take(), the level filled up to nowMs.
  int64_t readyAtMs(const TokenRate& rate, int64_t cost, int64_t nowMs) const {
    if (rate.off() || cost <= 0) return nowMs;
    const int64_t needed = (cost < rate.burst ? cost : rate.burst) * kMilli;
    return milliTokens_ >= needed ? nowMs : nowMs + waitMs(rate, needed);
  }
  void take(const TokenRate& rate, int64_t cost) {
    if (!rate.off() && cost > 0) milliTokens_ -= cost * kMilli;
  }
  // How many of `count` costs in a row readyAtMs() would allow now, each
  // taken before the next is asked for: count while off or free. O(1).
  int64_t payableCount(const TokenRate& rate, int64_t cost, int64_t count) const {
    if (rate.off() || cost <= 0) return count;
    const int64_t needed = (cost < rate.burst ? cost : rate.burst) * kMilli;
    if (milliTokens_ < needed) return 0;
    const int64_t payable = (milliTokens_ - needed) / (cost * kMilli) + 1;
    return payable < count ? payable : count;
  }
  // How many of `count` costs in a row take() spends with the level at 0
  // or above after each: count while off or free. O(1).
  int64_t paysWithoutDebt(const TokenRate& rate, int64_t cost, int64_t count) const {
    if (rate.off() || cost <= 0) return count;
    const int64_t payable = milliTokens_ < 0 ? 0 : milliTokens_ / (cost * kMilli);
    return payable < count ? payable : count;
  }
  // Undoes take(rate, cost) within the same millisecond.
  void giveBack(const TokenRate& rate, int64_t cost) {
    if (!rate.off() && cost > 0) milliTokens_ += cost * kMilli;
  }
  bool full(const TokenRate& rate) const { return rate.off() || milliTokens_ >= rate.burst * kMilli; }
  int64_t tokens(const TokenRate& rate) const;
  int64_t milliTokens() const { return milliTokens_; }

 private:
  static constexpr int64_t kMilli = 1000;
  // fill() for a rate that is on and a time that went forward.
  void fillFor(const TokenRate& rate, int64_t elapsedMs);
  // How long until the level holds needed thousandths, more than it does.
  int64_t waitMs(const TokenRate& rate, int64_t needed) const;

  int64_t milliTokens_ = 0;
};

class TokenBucket {
 public:
  // Moves the bucket from rate `before` (the one it was used with so far)
  // to `after`. A bucket that was off starts full; one that was on keeps
  // its tokens (cut to the new burst) and its debt.
  void setRate(const TokenRate& before, const TokenRate& after, int64_t nowMs);

  // The earliest time, nowMs or later, at which cost may be taken: when the
  // bucket holds cost tokens, or is full for a cost above the burst.
  int64_t readyAtMs(const TokenRate& rate, int64_t cost, int64_t nowMs);
  // Spends cost at nowMs, into debt when the bucket holds less.
  void take(const TokenRate& rate, int64_t cost, int64_t nowMs);
  // Spends cost at nowMs like take(), and returns when the bucket will be
  // out of debt again: nowMs when it could pay. A bucket several users
  // share books their costs one after the other this way, each behind the
  // debts booked before it, so they are served in the order they came,
  // whatever the size of the cost; the rate holds for all of them together.
  int64_t reserve(const TokenRate& rate, int64_t cost, int64_t nowMs);
  // How many of `count` costs in a row reserve() would book at nowMs
  // without a debt, none taken: count while off. O(1).
  int64_t paysWithoutDebt(const TokenRate& rate, int64_t cost, int64_t count, int64_t nowMs);
  // Undoes take(rate, cost, nowMs) at the same nowMs.
  void giveBack(const TokenRate& rate, int64_t cost) { level_.giveBack(rate, cost); }
  // The bucket holds its whole burst (or is off): it is as a new one.
  bool full(const TokenRate& rate, int64_t nowMs);

  // Whole tokens held now (negative in debt), for tests and reports.
  int64_t tokens(const TokenRate& rate, int64_t nowMs);

 private:
  void refill(const TokenRate& rate, int64_t nowMs);

  TokenLevel level_;
  int64_t lastMs_ = 0;
};
