// The lobby's games of a run: the first clients are split into games of
// playersPerGame, the first client of each creates it and the others join
// it. The fanout's room is one such game, so that its chat reaches exactly
// the members (idle clients stay in General_chat, away from it); the
// game-fill and mass-leave scenarios use the same steps.
//
// LobbyRoom drives the steps on the client threads through a RoomLogic per
// thread and waits, boundedly, for every create answer and for every join
// answer; a refusal fails the run. The LobbyRoom object owns those logics
// and must outlive the pool's threads (a scenario declares it before its
// pool).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "lobby-bench/client_logic.h"
#include "lobby-bench/client_pool.h"

namespace lobby_bench {

struct RoomProgress {
  explicit RoomProgress(uint32_t playersPerGame) : perGame(playersPerGame == 0 ? 1 : playersPerGame) {}
  uint32_t perGame;
  // One id per game, written by the creator's thread before created counts it.
  std::vector<std::array<uint8_t, 4>> gameIds;
  std::atomic<uint32_t> created{0};
  std::atomic<uint32_t> joined{0};
  std::atomic<int64_t> lastJoinedNs{0};  // when the last join answer was read

  uint32_t gameOf(uint32_t client) const { return client / perGame; }
  bool creates(uint32_t client) const { return client % perGame == 0; }
};

class RoomLogic : public ClientLogic {
 public:
  explicit RoomLogic(RoomProgress& progress) : progress_(progress) {}
  void onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs,
                 ClientDriver& driver) override;

 private:
  RoomProgress& progress_;
};

class LobbyRoom {
 public:
  // Members are clients 0 .. members-1, in games of playersPerGame (0: one
  // game of all members).
  LobbyRoom(uint32_t members, uint32_t playersPerGame);

  // Installs the logics, has every game created and waits for the answers.
  bool create(ClientPool& pool);
  // Every member that did not create its game joins it, all at once; waits
  // for every answer.
  bool join(ClientPool& pool);
  bool setUp(ClientPool& pool) { return create(pool) && join(pool); }

  // When the last join answer was read (CLOCK_MONOTONIC ns), after join().
  int64_t lastJoinedNs() const { return progress_.lastJoinedNs.load(std::memory_order_relaxed); }
  uint32_t joined() const { return progress_.joined.load(std::memory_order_acquire); }
  bool creates(uint32_t client) const { return progress_.creates(client); }
  uint32_t games() const { return static_cast<uint32_t>(progress_.gameIds.size()); }

 private:
  uint32_t members_;
  RoomProgress progress_;
  std::vector<std::unique_ptr<RoomLogic>> logics_;
};

}  // namespace lobby_bench
