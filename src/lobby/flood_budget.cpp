/*
 * Prices a frame and charges the price to its sender's token buckets. frameCost() turns type, size
 * and route into one amount per bucket, and the FloodBudget methods apply these amounts to all
 * five buckets together. Whatever reads or takes tokens here calls refill() first, so the buckets
 * are compared at the same moment. The room's bytes are only worked out here; no bucket of the
 * user pays them.
 */
#include "lobby/flood_budget.h"

#include "common/frame.h"

namespace {

// The bytes a game-time answer adds to its request: the game time.
constexpr int64_t kGameTimeAnswerExtraBytes = 4;

}  // namespace

FrameCost frameCost(uint8_t type, int64_t size, const FrameRoute& route) {
  FrameCost cost;
  cost.type = type;
  cost.size = size;
  cost.frames = 1;
  cost.room = route.room;
  const bool inGeneralChat = route.room == 0;
  switch (type) {
    case MsgChat:
    case MsgPlayerState:
      if (inGeneralChat && route.lineLimitBytes > 0 && size > route.lineLimitBytes) return cost;  // refused
      if (inGeneralChat) cost.lobbyBytes = size;
      if (inGeneralChat && type == MsgChat) cost.lobbyChat = 1;
      // General_chat's own charges are set by now, so a line there costs its share even with no
      // recipients. With 20 recipients, a 50-byte frame costs 1000 user bytes but 50 room bytes.
      if (route.recipients <= 0) return cost;  // reaches nobody
      cost.userBytes = size * route.recipients;
      cost.roomBytes = size;
      if (!inGeneralChat) cost.gameShare = size;
      return cost;
    case MsgSetName:
      cost.lobbyChat = 1;
      // The notice goes to General_chat even when the sender is in a game, so that room is
      // charged.
      cost.room = 0;
      if (route.lobbyRecipients <= 0) return cost;
      cost.userBytes = (size + kNameNoticeExtraBytes) * route.lobbyRecipients;
      cost.roomBytes = size + kNameNoticeExtraBytes;
      return cost;
    case MsgGameTime:
      cost.userBytes = size + kGameTimeAnswerExtraBytes;
      return cost;
    case MsgListGames:
      // The answer is charged once it is made (FloodBudget::chargeUserBytes);
      // this much makes the request wait while the last answer's debt lasts.
      cost.userBytes = 1;
      return cost;
    default:
      return cost;
  }
}

// The values are matched to the members of FloodRates by position alone, and all have the same
// type: a changed order would still compile.
FloodRates FloodRates::of(const Limits& limits) {
  return {{limits.framesPerSecond, limits.frameBurst},
          {limits.lobbyBytesPerSecond, limits.lobbyBurstBytes},
          {limits.lobbyChatPerSecond, limits.lobbyChatBurst},
          {limits.userBytesPerSecond, limits.userBurstBytes},
          {limits.gameBytesPerSecond / kGameShareDivisor, limits.gameBurstBytes / kGameShareDivisor},
          {limits.gameBytesPerSecond, limits.gameBurstBytes},
          {limits.lobbyTotalBytesPerSecond, limits.lobbyTotalBurstBytes},
          {limits.lobbyBlockBytesPerSecond, limits.lobbyBlockBurstBytes}};
}

void FloodBudget::refill(const FloodRates& rates, int64_t nowMs) {
  const int64_t elapsedMs = nowMs - lastMs_;
  // A clock that was restarted (the timer's reset) gives nothing back.
  lastMs_ = nowMs;
  forEachBucket([&](TokenLevel& level, TokenRate FloodRates::*rate, int64_t FrameCost::*) {
    level.fill(rates.*rate, elapsedMs);
  });
}

void FloodBudget::setRates(const FloodRates& before, const FloodRates& after, int64_t nowMs) {
  // An unmade budget has INT64_MIN as its clock, from which refill() could not compute an elapsed
  // time without overflow.
  if (!made()) return;
  // The time up to now was earned under the old rates, so it is credited before they change.
  refill(before, nowMs);
  forEachBucket([&](TokenLevel& level, TokenRate FloodRates::*rate, int64_t FrameCost::*) {
    level.setRate(before.*rate, after.*rate);
  });
}

FrameDue FloodBudget::takeIfReady(const FloodRates& rates, const FrameCost& cost, int64_t nowMs) {
  refill(rates, nowMs);
  // Plain values, not a FrameDue built up in place: that one lives in
  // memory, and the padding beside its budget byte, written in two parts
  // and then read as one word, stalls every frame.
  int64_t dueMs = nowMs;
  Budget budget = Budget::Frames;
  const auto later = [&dueMs, &budget](int64_t atMs, Budget which) {
    // On a tie the bucket asked first is named: lobby chat and user bytes both ready at 1500
    // report LobbyChat.
    if (atMs > dueMs) {
      dueMs = atMs;
      budget = which;
    }
  };
  later(frames_.readyAtMs(rates.frames, cost.frames, nowMs), Budget::Frames);
  later(lobbyChat_.readyAtMs(rates.lobbyChat, cost.lobbyChat, nowMs), Budget::LobbyChat);
  later(lobbyBytes_.readyAtMs(rates.lobbyBytes, cost.lobbyBytes, nowMs), Budget::UserBytes);
  later(userBytes_.readyAtMs(rates.userBytes, cost.userBytes, nowMs), Budget::UserBytes);
  later(gameShare_.readyAtMs(rates.gameShare, cost.gameShare, nowMs), Budget::UserBytes);
  // All buckets pay or none does; a waiting frame is asked about again and would otherwise pay
  // twice.
  if (dueMs <= nowMs) {
    forEachBucket([&](TokenLevel& level, TokenRate FloodRates::*rate, int64_t FrameCost::*spent) {
      level.take(rates.*rate, cost.*spent);
    });
  }
  return {dueMs, budget};
}

int64_t FloodBudget::takeRun(const FloodRates& rates, const FrameCost& cost, int64_t count, int64_t nowMs) {
  refill(rates, nowMs);
  int64_t payable = count;
  // Each bucket can only lower the count, say from 10 to 8 to 5. Taking needs a second pass,
  // because the first bucket would otherwise pay for 8.
  forEachBucket([&](const TokenLevel& level, TokenRate FloodRates::*rate, int64_t FrameCost::*spent) {
    payable = level.payableCount(rates.*rate, cost.*spent, payable);
  });
  forEachBucket([&](TokenLevel& level, TokenRate FloodRates::*rate, int64_t FrameCost::*spent) {
    level.take(rates.*rate, cost.*spent * payable);
  });
  return payable;
}

// No refill here: takeRun() has already brought the buckets to this moment.
void FloodBudget::giveBack(const FloodRates& rates, const FrameCost& cost, int64_t count) {
  forEachBucket([&](TokenLevel& level, TokenRate FloodRates::*rate, int64_t FrameCost::*spent) {
    level.giveBack(rates.*rate, cost.*spent * count);
  });
}
