// The fanout's room in the lobby: the first member creates a game and every
// other member joins it, so that its chat reaches exactly the members (idle
// clients stay in General_chat, away from it).
//
// LobbyRoom::setUp() drives the steps on the client threads through a
// RoomLogic per thread and waits, boundedly, for the create answer and for
// every join answer; a refusal fails the run. The LobbyRoom object owns
// those logics and must outlive the pool's threads (the scenario declares
// it before its pool).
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
  std::atomic<bool> created{false};
  std::array<uint8_t, 4> gameId{};  // written before created is set
  std::atomic<uint32_t> joined{0};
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
  // Members are clients 0 .. members-1; client 0 creates the room.
  bool setUp(ClientPool& pool, uint32_t members);

 private:
  RoomProgress progress_;
  std::vector<std::unique_ptr<RoomLogic>> logics_;
};

}  // namespace lobby_bench
