#include "lobby/flood_budget.h"

#include <algorithm>

#include "common/frame.h"

FrameCost frameCost(uint8_t type, int64_t size, bool inGeneralChat) {
  FrameCost cost;
  cost.frames = 1;
  const bool relayed = type == MsgChat || type == MsgPlayerState;
  if (inGeneralChat && relayed) cost.lobbyBytes = size;
  if ((inGeneralChat && type == MsgChat) || type == MsgSetName) cost.lobbyChat = 1;
  return cost;
}

FloodRates FloodRates::of(const Limits& limits) {
  return {{limits.framesPerSecond, limits.frameBurst},
          {limits.lobbyBytesPerSecond, limits.lobbyBurstBytes},
          {limits.lobbyChatPerSecond, limits.lobbyChatBurst}};
}

void FloodBudget::setRates(const FloodRates& before, const FloodRates& after, int64_t nowMs) {
  frames_.setRate(before.frames, after.frames, nowMs);
  lobbyBytes_.setRate(before.lobbyBytes, after.lobbyBytes, nowMs);
  lobbyChat_.setRate(before.lobbyChat, after.lobbyChat, nowMs);
}

int64_t FloodBudget::readyAtMs(const FloodRates& rates, const FrameCost& cost, int64_t nowMs) {
  return std::max({frames_.readyAtMs(rates.frames, cost.frames, nowMs),
                   lobbyBytes_.readyAtMs(rates.lobbyBytes, cost.lobbyBytes, nowMs),
                   lobbyChat_.readyAtMs(rates.lobbyChat, cost.lobbyChat, nowMs)});
}

void FloodBudget::take(const FloodRates& rates, const FrameCost& cost, int64_t nowMs) {
  frames_.take(rates.frames, cost.frames, nowMs);
  lobbyBytes_.take(rates.lobbyBytes, cost.lobbyBytes, nowMs);
  lobbyChat_.take(rates.lobbyChat, cost.lobbyChat, nowMs);
}
