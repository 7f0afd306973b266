// SoakCast: every client and steady game of one soak run, made from the
// run's seed and load time, each client on its own loopback address
// (127.1.y.z; the server admits one connection per address).
//
// The cast, by number:
//   steady games     20 of 3 members (half of them started), one heavy game
//                    of 3 (a pusher of 8 KiB chat lines and a member that
//                    stops reading twice), 5 pairs whose member drops and is
//                    back within the grace time, 1 pair whose member comes
//                    back after it, and one creator alone that comes back
//                    after it
//   over-cap pair    a pusher and a reader that never reads (cut off)
//   flooders         junk, unknown types, chat alone, game time unread
//   malformers       40
//   resetters        30
//   wanderers        the rest, up to kClients
// The cases that need the 30 s grace time to pass are left out of runs
// whose load is shorter than kAfterGraceLoadMs (wanderers take their
// places).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "soak/chaos_requests.h"
#include "soak/over_cap_pair.h"
#include "soak/soak_client.h"
#include "soak/soak_driver.h"
#include "soak/steady_game.h"
#include "soak/steady_member.h"

class SoakCast {
 public:
  static constexpr int kClients = 300;
  static constexpr int kSteadyGames = 20;
  static constexpr int kWithinGracePairs = 5;
  static constexpr int kMalformers = 40;
  static constexpr int kResetters = 30;
  // A member that drops must be forgotten (30 s) and come back in the load.
  static constexpr int64_t kAfterGraceLoadMs = 45000;

  explicit SoakCast(SoakContext& context);

  void enlist(SoakDriver& driver);
  // Every client got what it is owed and no game is in the middle of a
  // drop or its setup.
  bool allOwed() const;
  bool allGamesFinished() const;
  // Adds every client's account to the figures (once, at the end).
  void settle();

  std::map<std::string, int> roleCounts() const;
  // Addresses the server must never cut off, and those it must.
  std::vector<std::string> wellBehavedAddresses() const;
  std::vector<std::string> mustBeCutOffAddresses() const;
  int steadyGames() const { return static_cast<int>(games_.size()); }

 private:
  std::string nextAddress();
  void addSteadyGames();
  void addSteadyGame(SteadyPlan plan, int members);
  // The over-cap pair and the flooders.
  void addAbusers();
  // Malformers, resetters, and wanderers up to kClients.
  void addChaos();
  template <typename Client, typename... Args>
  Client& add(Args&&... args);

  SoakContext& context_;
  int nextNumber_ = 0;
  ChaosDirectory directory_;
  std::vector<std::unique_ptr<SoakClient>> clients_;
  std::vector<std::unique_ptr<SteadyGame>> games_;
  std::unique_ptr<OverCapPair> overCap_;
  std::vector<std::string> wellBehaved_;
  std::vector<std::string> mustBeCutOff_;
};
