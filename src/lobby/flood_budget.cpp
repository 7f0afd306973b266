/*
 * Prices a frame and settles that price against three buckets; take() tests nothing here, so a
 * caller asks readyAtMs() first and takes only when the answer is not later than now.
 */
#include "lobby/flood_budget.h"

#include <algorithm>

#include "common/frame.h"

// A 40-byte chat line costs 1 frame, 40 lobby bytes and 1 lobby chat in General_chat, but only 1
// frame inside a game.
FrameCost frameCost(uint8_t type, int64_t size, bool inGeneralChat) {
  FrameCost cost;
  cost.frames = 1;
  const bool relayed = type == MsgChat || type == MsgPlayerState;
  if (inGeneralChat && relayed) cost.lobbyBytes = size;
  if ((inGeneralChat && type == MsgChat) || type == MsgSetName) cost.lobbyChat = 1;
  return cost;
}

void FloodBudget::setLimits(const Limits& limits, int64_t nowMs) {
  frames_.setLimit(limits.framesPerSecond, limits.frameBurst, nowMs);
  lobbyBytes_.setLimit(limits.lobbyBytesPerSecond, limits.lobbyBurstBytes, nowMs);
  lobbyChat_.setLimit(limits.lobbyChatPerSecond, limits.lobbyChatBurst, nowMs);
}

int64_t FloodBudget::readyAtMs(const FrameCost& cost, int64_t nowMs) {
  return std::max({frames_.readyAtMs(cost.frames, nowMs), lobbyBytes_.readyAtMs(cost.lobbyBytes, nowMs),
                   lobbyChat_.readyAtMs(cost.lobbyChat, nowMs)});
}

void FloodBudget::take(const FrameCost& cost, int64_t nowMs) {
  frames_.take(cost.frames, nowMs);
  lobbyBytes_.take(cost.lobbyBytes, nowMs);
  lobbyChat_.take(cost.lobbyChat, nowMs);
}
