// FloodBudget: what one user may send, as three token buckets, and what a
// frame costs from them.
//
// Every frame costs one token of the frame bucket. A chat line or player
// state sent while the user is in General_chat reaches every member there,
// so its bytes (the frame's, whatever the size of the room) are charged
// to the lobby byte bucket. A chat line there, and every name change
// (which announces "%s joined" to all of General_chat, wherever the user
// is), costs one token of the lobby chat bucket. A frame that does not fit
// is not dropped but waits, with everything behind it, until the budget
// has refilled (see FloodGate).
//
// Each bucket follows one pair of settings of Limits; 0 turns it off.
#pragma once

#include <cstdint>

#include "common/token_bucket.h"
#include "config/server_settings.h"

struct FrameCost {
  int64_t frames = 0;
  int64_t lobbyBytes = 0;
  int64_t lobbyChat = 0;
};

// The cost of a frame of type and size (its whole length) from a user who
// is, or is not, in General_chat.
FrameCost frameCost(uint8_t type, int64_t size, bool inGeneralChat);

// The rates and depths of the three buckets, as the settings give them;
// one copy serves every user's budget.
struct FloodRates {
  TokenRate frames;
  TokenRate lobbyBytes;
  TokenRate lobbyChat;

  static FloodRates of(const Limits& limits);
  bool off() const { return frames.off() && lobbyBytes.off() && lobbyChat.off(); }
};

// One user's buckets. Every call is handed the rates the budget is kept
// under, always the same ones until setRates() moves it to others: the
// budget stores what it holds, not the settings (56 bytes a user).
class FloodBudget {
 public:
  // Full buckets under rates.
  FloodBudget(const FloodRates& rates, int64_t nowMs) { setRates(FloodRates{}, rates, nowMs); }
  // From rates `before` to `after`: tokens held and debts are kept (cut to
  // a burst); a bucket that was off starts full.
  void setRates(const FloodRates& before, const FloodRates& after, int64_t nowMs);

  // The earliest time, nowMs or later, at which every bucket allows cost.
  int64_t readyAtMs(const FloodRates& rates, const FrameCost& cost, int64_t nowMs);
  void take(const FloodRates& rates, const FrameCost& cost, int64_t nowMs);

  // When this user was last told of in the log as held back; -1: never.
  int64_t lastWarningMs = -1;

 private:
  TokenBucket frames_;
  TokenBucket lobbyBytes_;
  TokenBucket lobbyChat_;
};
