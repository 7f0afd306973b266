// TokenBucket: rates, bursts, debts and the off state, in fake time (every
// reading is a time the test names).
#include "common/token_bucket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// At atMs the bucket is asked for cost: it must be ready at readyAtMs; then,
// when take is set, the cost is spent at atMs.
struct Step {
  int64_t atMs;
  int64_t cost;
  // An absolute time, not a delay; it equals atMs when the cost can be paid at once.
  int64_t readyAtMs;
  bool take;
};

// The steps run in order on one bucket, so each depends on the tokens or debt the earlier ones
// left.
struct Script {
  std::string name;
  int64_t perSecond;
  int64_t burst;
  std::vector<Step> steps;
};

// Spends a burst at one instant: ten steps of cost 1 at time 0 empty a bucket of 10.
std::vector<Step> repeated(int count, Step step) { return std::vector<Step>(static_cast<size_t>(count), step); }

std::vector<Step> join(std::vector<Step> first, const std::vector<Step>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(TokenBucket, ScriptsOfCostsInFakeTime) {
  const Script scripts[] = {
      {"a full burst, then one every interval", 2, 10,
       join(repeated(10, {0, 1, 0, true}),
            {{0, 1, 500, false}, {499, 1, 500, false}, {500, 1, 500, true}, {500, 1, 1000, false}})},
      {"refill stops at the burst", 100, 200,
       join(repeated(1, {0, 200, 0, true}),
            {{100000, 200, 100000, true}, {100000, 1, 100010, false}})},
      {"a cost above the burst waits for a full bucket and leaves a debt", 2048, 16384,
       {{0, 1, 0, true},
        {0, 65535, 1, false},
        {1, 65535, 1, true},
        // 16384 - 65535 tokens: 100 more are 49251 tokens away at 2048 a second.
        {1, 100, 1 + 24049, false},
        {24050, 100, 24050, true}}},
      {"fractions of a token add up by the millisecond", 3, 1,
       {{0, 1, 0, true}, {0, 1, 334, false}, {333, 1, 334, false}, {334, 1, 334, true}}},
      {"a clock that goes back gives nothing back", 1, 1, {{5000, 1, 5000, true}, {0, 1, 1000, false}}},
      {"rate 0 is off", 0, 10, repeated(50, {0, 1000, 0, true})},
      {"burst 0 is off", 10, 0, repeated(50, {0, 1000, 0, true})},
      {"cost 0 is always ready", 1, 1, {{0, 1, 0, true}, {0, 0, 0, true}, {0, 1, 1000, false}}},
  };
  for (const Script& script : scripts) {
    const TokenRate rate{script.perSecond, script.burst};
    TokenBucket bucket;
    bucket.setRate({}, rate, 0);
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      EXPECT_EQ(bucket.readyAtMs(rate, step.cost, step.atMs), step.readyAtMs) << script.name << ", step " << i;
      if (step.take) bucket.take(rate, step.cost, step.atMs);
    }
  }
}

TEST(TokenBucket, NewLimitsKeepTheDebtAndCutTheTokensToTheBurst) {
  const TokenRate first{10, 100};
  const TokenRate second{20, 30};
  const TokenRate off{0, 30};
  TokenBucket bucket;
  bucket.setRate({}, first, 0);
  EXPECT_EQ(bucket.tokens(first, 0), 100) << "a bucket starts full";
  bucket.take(first, 150, 0);
  EXPECT_EQ(bucket.tokens(first, 0), -50);
  bucket.setRate(first, second, 0);
  EXPECT_EQ(bucket.tokens(second, 0), -50) << "a reload must not forgive a debt";
  EXPECT_EQ(bucket.readyAtMs(second, 30, 0), 4000);
  EXPECT_EQ(bucket.tokens(second, 10000), 30) << "filled up to the new burst only";

  bucket.setRate(second, off, 10000);
  EXPECT_TRUE(off.off());
  EXPECT_EQ(bucket.readyAtMs(off, 1000, 10000), 10000) << "an off bucket lets everything through";
  bucket.setRate(off, second, 10000);
  EXPECT_EQ(bucket.tokens(second, 10000), 30) << "a bucket turned back on starts full";
}

// A shared bucket books costs one behind the other: each reservation is
// due when the debts booked before it and its own are repaid.
TEST(TokenBucket, ReservationsQueueBehindEachOtherInTheOrderTheyCame) {
  const TokenRate rate{1000, 2000};  // a byte a millisecond
  const struct {
    int64_t atMs;
    int64_t cost;
    int64_t dueMs;
  } steps[] = {
      {0, 1500, 0},      // within the burst: at once
      {0, 1500, 1000},   // 1000 in debt
      {100, 10, 1010},   // behind that debt, though it is small
      {100, 65535, 66545},
      {70000, 100, 70000},  // repaid long since, and full again
  };
  TokenBucket bucket;
  bucket.setRate({}, rate, 0);
  for (const auto& step : steps) {
    EXPECT_EQ(bucket.reserve(rate, step.cost, step.atMs), step.dueMs) << "cost " << step.cost << " at " << step.atMs;
  }
  EXPECT_FALSE(bucket.full(rate, 70000));
  EXPECT_TRUE(bucket.full(rate, 72000));
  EXPECT_EQ(bucket.reserve({0, 0}, 1000000, 5), 5) << "an off bucket books nothing";
}

}  // namespace
