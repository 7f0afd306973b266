// The relay budgets in fake time: what a frame costs where it goes, and
// how the budgets a room shares serve its senders (in turn, each behind
// the frames booked before it), held per user, per game, for General_chat
// as a whole and per /24 block.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/frame.h"
#include "lobby/flood_gate.h"
#include "lobby/shared_budgets.h"

namespace {

constexpr uint32_t kGame = 7;
constexpr uint32_t kLobby = 0;

TEST(RelayBudgets, WhatAFrameCostsWhereItGoes) {
  const struct {
    const char* name;
    uint8_t type;
    int64_t size;
    FrameRoute route;
    FrameCost expected;  // type, size and frames are checked apart
  } cases[] = {
      {"a chat line in General_chat: its bytes times the members, and once for the room", MsgChat, 100,
       {kLobby, 50, 0, 4096}, {.lobbyBytes = 100, .lobbyChat = 1, .userBytes = 5000, .roomBytes = 100}},
      {"a player state in a game: the member's share of the game too", MsgPlayerState, 71, {kGame, 7, 0, 4096},
       {.userBytes = 497, .gameShare = 71, .roomBytes = 71, .room = kGame}},
      {"a line longer than General_chat takes costs its frame only (it is refused)", MsgChat, 4097,
       {kLobby, 50, 0, 4096}, {}},
      {"so does such a player state", MsgPlayerState, 65535, {kLobby, 50, 0, 4096}, {}},
      {"a game takes frames of any size", MsgChat, 65535, {kGame, 8, 0, 4096},
       {.userBytes = 8 * 65535, .gameShare = 65535, .roomBytes = 65535, .room = kGame}},
      {"without a line limit General_chat takes any size", MsgChat, 65535, {kLobby, 1, 0, 0},
       {.lobbyBytes = 65535, .lobbyChat = 1, .userBytes = 65535, .roomBytes = 65535}},
      {"a relay that reaches nobody costs no bytes", MsgChat, 100, {kGame, 0, 0, 4096}, {.room = kGame}},
      {"a name change: its notice to every member of General_chat, from any game", MsgSetName, 7, {kGame, 3, 100, 4096},
       {.lobbyChat = 1, .userBytes = 13 * 100, .roomBytes = 13}},
      {"a game-time request: the bytes of its answer", MsgGameTime, 3, {kGame, 3, 100, 4096},
       {.userBytes = 7, .room = kGame}},
      {"a list request waits for the debt of the last answer", MsgListGames, 3, {kLobby, 3, 100, 4096},
       {.userBytes = 1}},
      {"any other request: one frame", MsgCreateGame, 535, {kLobby, 3, 100, 4096}, {}},
  };
  for (const auto& c : cases) {
    const FrameCost cost = frameCost(c.type, c.size, c.route);
    EXPECT_EQ(cost.type, c.type) << c.name;
    EXPECT_EQ(cost.size, c.size) << c.name;
    EXPECT_EQ(cost.frames, 1) << c.name;
    EXPECT_EQ(cost.lobbyBytes, c.expected.lobbyBytes) << c.name;
    EXPECT_EQ(cost.lobbyChat, c.expected.lobbyChat) << c.name;
    EXPECT_EQ(cost.userBytes, c.expected.userBytes) << c.name;
    EXPECT_EQ(cost.gameShare, c.expected.gameShare) << c.name;
    EXPECT_EQ(cost.roomBytes, c.expected.roomBytes) << c.name;
    EXPECT_EQ(cost.room, c.expected.room) << c.name;
  }
}

// Every budget off; a script turns on those it is about.
Limits budgetsOff() {
  Limits limits;
  limits.framesPerSecond = limits.lobbyBytesPerSecond = limits.lobbyChatPerSecond = limits.userBytesPerSecond =
      limits.gameBytesPerSecond = limits.lobbyTotalBytesPerSecond = limits.lobbyBlockBytesPerSecond = 0;
  return limits;
}

// Every budget off but the one of a script, at perSecond and burst.
Limits onlyBudget(int64_t Limits::*perSecond, int64_t Limits::*burst, int64_t perSecondValue, int64_t burstValue) {
  Limits limits = budgetsOff();
  limits.*perSecond = perSecondValue;
  limits.*burst = burstValue;
  return limits;
}

// General_chat's two shared budgets on, every other off.
Limits lobbyBudgets(int64_t totalPerSecond, int64_t totalBurst, int64_t blockPerSecond, int64_t blockBurst) {
  Limits limits = onlyBudget(&Limits::lobbyTotalBytesPerSecond, &Limits::lobbyTotalBurstBytes, totalPerSecond, totalBurst);
  limits.lobbyBlockBytesPerSecond = blockPerSecond;
  limits.lobbyBlockBurstBytes = blockBurst;
  return limits;
}

// At atMs, sender offers a frame of size bytes (a chat line) that reaches
// recipients others in room; the gate must pass it, or hold it by budget.
struct Offer {
  int sender;  // 10.0.0.(sender + 1) on socket sender + 100
  int64_t atMs;
  int64_t size;
  std::optional<Budget> heldBy;  // none: passes
  uint32_t room = kGame;
  int64_t recipients = 2;
  int block = 0;  // the sender's /24: 10.0.block.x
};

struct Script {
  std::string name;
  Limits limits;
  bool blockBudgets;
  std::vector<Offer> offers;
};

void play(const Script& script) {
  FloodGate gate;
  gate.setLimits(script.limits, script.blockBudgets, 0, {});
  std::map<uint32_t, FloodBudget> budgets;  // the users' records keep them
  for (size_t i = 0; i < script.offers.size(); ++i) {
    const Offer& offer = script.offers[i];
    const uint32_t id = 10u | (static_cast<uint32_t>(offer.block) << 16) | (static_cast<uint32_t>(offer.sender + 1) << 24);
    const FloodGate::Sender sender{id, offer.sender + 100, blockOf(id)};
    const FrameRoute route{offer.room, offer.recipients, 0, gate.lobbyLineLimitBytes()};
    const FloodGate::Admission admission =
        gate.admit(sender, budgets[id], frameCost(MsgChat, offer.size, route), offer.atMs);
    const std::string step = script.name + ", offer " + std::to_string(i);
    if (!offer.heldBy) {
      EXPECT_EQ(admission.verdict, FloodGate::Verdict::Pass) << step;
      continue;
    }
    EXPECT_NE(admission.verdict, FloodGate::Verdict::Pass) << step;
    EXPECT_EQ(budgetName(admission.budget), std::string(budgetName(*offer.heldBy))) << step;
  }
}

TEST(RelayBudgets, SharedBudgetsServeTheirSendersInTurn) {
  // A game of 4000 B/s, burst 8000: a member's share is 1000 B/s, 2000.
  const Limits game = onlyBudget(&Limits::gameBytesPerSecond, &Limits::gameBurstBytes, 4000, 8000);
  const Limits lobby = lobbyBudgets(10000, 20000, 1000, 4000);
  const Limits delivered = onlyBudget(&Limits::userBytesPerSecond, &Limits::userBurstBytes, 1000, 10000);
  const Script scripts[] = {
      {"four members fill the game's burst; the next ones wait in the order they came", game, false,
       {{0, 0, 2000, {}},
        {1, 0, 2000, {}},
        {2, 0, 2000, {}},
        {3, 0, 2000, {}},
        {4, 0, 2000, Budget::Game},  // 2000 in debt: due at 500
        {5, 1, 10, Budget::Game},    // behind that, though small: due at 503
        {4, 499, 2000, Budget::Game},
        {4, 500, 2000, {}},  // booked already: no second charge
        {5, 502, 10, Budget::Game},
        {5, 503, 10, {}},
        {6, 600, 4, {}}}},  // the debts are repaid: at once again
      {"one member alone cannot take the game: its share holds it, the others pass", game, false,
       {{0, 0, 2000, {}},
        {0, 0, 2000, Budget::UserBytes},
        {1, 0, 2000, {}},
        {0, 1999, 2000, Budget::UserBytes},
        {0, 2000, 2000, {}}}},
      {"a frame larger than the game's burst waits for its debt, then goes", game, false,
       {{0, 0, 10000, Budget::Game},  // 2000 in debt: due at 500
        {0, 499, 10000, Budget::Game},
        {0, 500, 10000, {}},
        {1, 500, 1000, Budget::Game},  // the game is empty by then
        {1, 750, 1000, {}}}},
      {"a frame booked and then replaced by another is charged anew", game, false,
       {{0, 0, 2000, {}},
        {1, 0, 2000, {}},
        {2, 0, 2000, {}},
        {3, 0, 2000, {}},
        {4, 0, 2000, Budget::Game},    // due at 500, and 2000 taken
        {4, 500, 400, Budget::Game},   // not the booked frame: 400 more, due at 600
        {4, 600, 400, {}}}},
      {"one /24 block shares a budget in INET mode; another block is not held", lobby, true,
       {{0, 0, 4000, {}, kLobby, 50, 0},
        {1, 0, 4000, Budget::LobbyBlock, kLobby, 50, 0},
        {2, 0, 4000, {}, kLobby, 50, 1},
        {1, 3999, 4000, Budget::LobbyBlock, kLobby, 50, 0},
        {1, 4000, 4000, {}, kLobby, 50, 0}}},
      {"General_chat as a whole: five blocks fill it, the sixth waits", lobby, true,
       {{0, 0, 4000, {}, kLobby, 50, 0},
        {0, 0, 4000, {}, kLobby, 50, 1},
        {0, 0, 4000, {}, kLobby, 50, 2},
        {0, 0, 4000, {}, kLobby, 50, 3},
        {0, 0, 4000, {}, kLobby, 50, 4},
        {0, 0, 4000, Budget::LobbyTotal, kLobby, 50, 5},
        {0, 400, 4000, {}, kLobby, 50, 5}}},
      {"LAN mode has no block budgets: a LAN party is one subnet", lobby, false,
       {{0, 0, 4000, {}, kLobby, 50, 0}, {1, 0, 4000, {}, kLobby, 50, 0}, {2, 0, 4000, {}, kLobby, 50, 0}}},
      {"a user's delivered bytes: frame bytes times the members reached", delivered, false,
       {{0, 0, 1000, {}, kGame, 9},  // 9000 of 10000
        {0, 0, 100, Budget::UserBytes, kGame, 20},  // 2000 more do not fit
        {0, 1000, 100, {}, kGame, 20},
        {0, 1000, 100, {}, kGame, 0}}},  // reaching nobody costs nothing
  };
  for (const Script& script : scripts) play(script);
}

TEST(RelayBudgets, AnAnswerAlreadySentMakesTheNextRequestWaitForItsDebt) {
  Limits limits = budgetsOff();
  limits.userBytesPerSecond = 1000;
  limits.userBurstBytes = 4000;
  FloodGate gate;
  gate.setLimits(limits, false, 0, {});
  const FloodGate::Sender sender{42, 5, std::nullopt};
  FloodBudget budget;
  const FrameCost list = frameCost(MsgListGames, 3, FrameRoute{});
  ASSERT_EQ(gate.admit(sender, budget, list, 0).verdict, FloodGate::Verdict::Pass);
  gate.chargeAnswer(budget, 5000, 0);  // 1001 in debt
  const FloodGate::Admission held = gate.admit(sender, budget, list, 0);
  EXPECT_NE(held.verdict, FloodGate::Verdict::Pass);
  EXPECT_EQ(held.budget, Budget::UserBytes);
  EXPECT_EQ(gate.nextDueMs(), std::optional<int64_t>{1010}) << "1002 ms, on the 10 ms grid";
  EXPECT_NE(gate.admit(sender, budget, list, 1001).verdict, FloodGate::Verdict::Pass);
  EXPECT_EQ(gate.admit(sender, budget, list, 1002).verdict, FloodGate::Verdict::Pass);
}

TEST(RelayBudgets, TheLongestLobbyLineNeverExceedsABurstOfGeneralChat) {
  const struct {
    int64_t lineBytes;
    int64_t totalBurst;
    int64_t blockBurst;
    bool blockBudgets;
    int64_t expected;
  } cases[] = {
      {4096, 131072, 32768, true, 4096},
      {65535, 131072, 32768, true, 32768},  // the block's burst
      {65535, 131072, 32768, false, 65535},  // LAN: no block budget
      {65535, 20000, 32768, false, 20000},   // the total's burst
      {0, 131072, 32768, true, 32768},       // no setting: the bursts still hold
      {0, 0, 0, true, 0},                    // everything off: any size
  };
  for (const auto& c : cases) {
    Limits limits;
    limits.lobbyLineBytes = c.lineBytes;
    limits.lobbyTotalBurstBytes = c.totalBurst;
    limits.lobbyBlockBurstBytes = c.blockBurst;
    FloodGate gate;
    gate.setLimits(limits, c.blockBudgets, 0, {});
    EXPECT_EQ(gate.lobbyLineLimitBytes(), c.expected)
        << c.lineBytes << ", " << c.totalBurst << ", " << c.blockBurst << ", " << c.blockBudgets;
  }
}

// The budgets of games and blocks are kept only while they matter: a full
// one is as a new one, and goes in the sweep (a timer of the lobby's, once
// a minute).
TEST(RelayBudgets, FullBudgetsOfGamesAndBlocksAreDroppedByTheSweep) {
  const FloodRates rates = FloodRates::of(Limits{});
  SharedBudgets shared;
  for (uint32_t game = 1; game <= 100; ++game) shared.reserve(rates, game, std::nullopt, 1000, 0);
  for (uint32_t block = 1; block <= 50; ++block) shared.reserve(rates, kLobby, block, 1000, 0);
  EXPECT_EQ(shared.size(), 150u);
  shared.reserve(rates, 1, std::nullopt, 200000, 59000);  // in debt for a while
  shared.sweep(rates, SharedBudgets::kSweepIntervalMs);
  EXPECT_EQ(shared.size(), 1u) << "only the game still in debt is kept";
}

// The game booked last is kept at hand between frames; the sweep may drop
// its bucket, and the game's next frame finds a new one, full.
TEST(RelayBudgets, TheLastGameBookedComesBackNewAfterTheSweepDroppedIt) {
  const FloodRates rates = FloodRates::of(Limits{});
  const int64_t burst = rates.game.burst;
  SharedBudgets shared;
  EXPECT_EQ(shared.reserve(rates, 7, std::nullopt, burst / 2, 0).atMs, 0);
  shared.sweep(rates, SharedBudgets::kSweepIntervalMs);
  ASSERT_EQ(shared.size(), 0u);
  const int64_t nowMs = SharedBudgets::kSweepIntervalMs;
  EXPECT_EQ(shared.reserve(rates, 7, std::nullopt, burst, nowMs).atMs, nowMs) << "a whole burst at once";
  EXPECT_EQ(shared.size(), 1u);
  EXPECT_GT(shared.reserve(rates, 7, std::nullopt, 1, nowMs).atMs, nowMs) << "and then it is spent";
}

// A turn charges a run of equal frames in one step (admitRun()): as many
// pass as would pass one by one, the first one that would not is held by
// the same budget and books the same place in the room, and what a run
// gives back (giveBack()) is as never taken.
TEST(RelayBudgets, ARunOfFramesIsChargedAsItsFramesOneByOne) {
  const Limits frames = onlyBudget(&Limits::framesPerSecond, &Limits::frameBurst, 100, 20);
  const Limits delivered = onlyBudget(&Limits::userBytesPerSecond, &Limits::userBurstBytes, 1000, 5000);
  const Limits game = onlyBudget(&Limits::gameBytesPerSecond, &Limits::gameBurstBytes, 4000, 8000);
  const Limits lobby = lobbyBudgets(100000, 100000, 1000, 4000);
  const struct {
    const char* name;
    Limits limits;
    bool blockBudgets;
    uint32_t room;
    int64_t spentByOthers;  // bytes the room's other members sent first
    int64_t size;
    int64_t passing;  // of a run of 50
    Budget heldBy;
  } cases[] = {
      {"the frame bucket", frames, false, kGame, 0, 64, 20, Budget::Frames},
      {"the bytes delivered for the user", delivered, false, kGame, 0, 64, 8, Budget::UserBytes},
      {"the user's share of its game", game, false, kGame, 0, 100, 20, Budget::UserBytes},
      {"the game, shared: the first frame it cannot pay books its place", game, false, kGame, 7500, 100, 5,
       Budget::Game},
      {"a /24 block of General_chat", lobby, true, kLobby, 0, 100, 40, Budget::LobbyBlock},
  };
  constexpr int64_t kRun = 50;
  for (const auto& c : cases) {
    const FrameRoute route{c.room, 9, 0, 0};
    const FrameCost cost = frameCost(MsgChat, c.size, route);
    // Each way on a gate of its own: one by one, in a run, in a run given back.
    for (const int way : {0, 1, 2}) {
      const std::string name = std::string(c.name) + (way == 0 ? ", one by one" : way == 1 ? ", a run" : ", given back");
      FloodGate gate;
      gate.setLimits(c.limits, c.blockBudgets, 0, {});
      std::vector<FloodBudget> others(4);
      for (int64_t left = c.spentByOthers, i = 0; left > 0; left -= 2000, ++i) {
        const FloodGate::Sender other{static_cast<uint32_t>(i + 2) << 24, static_cast<int>(i) + 200, std::nullopt};
        const FrameCost spent = frameCost(MsgChat, std::min<int64_t>(left, 2000), route);
        ASSERT_EQ(gate.admit(other, others[static_cast<size_t>(i)], spent, 0).verdict, FloodGate::Verdict::Pass) << name;
      }
      const uint32_t id = 10u | (1u << 24);
      const FloodGate::Sender sender{id, 100, blockOf(id)};
      FloodBudget budget;
      ASSERT_EQ(gate.admit(sender, budget, cost, 0).verdict, FloodGate::Verdict::Pass) << name;
      int64_t passed = 1;
      if (way != 0) {
        const int64_t run = gate.admitRun(sender, budget, cost, kRun - 1, 0);
        if (way == 2) gate.giveBack(sender, budget, cost, run);
        if (way == 1) passed += run;
      }
      FloodGate::Admission next;
      while (passed < kRun && (next = gate.admit(sender, budget, cost, 0)).verdict == FloodGate::Verdict::Pass) ++passed;
      EXPECT_EQ(passed, c.passing) << name;
      EXPECT_NE(next.verdict, FloodGate::Verdict::Pass) << name;
      EXPECT_EQ(budgetName(next.budget), std::string(budgetName(c.heldBy))) << name;
      // The held frame goes when its budget is back, and not before.
      const int64_t dueMs = gate.nextDueMs().value_or(0);
      EXPECT_NE(gate.admit(sender, budget, cost, dueMs - FloodGate::kHoldGrainMs).verdict, FloodGate::Verdict::Pass)
          << name;
      EXPECT_EQ(gate.admit(sender, budget, cost, dueMs).verdict, FloodGate::Verdict::Pass) << name;
    }
  }
}

}  // namespace
