#include "lobby-bench/lobby_room.h"

#include <algorithm>

#include "lobby-bench/client_driver.h"
#include "lobby-bench/frame_codec.h"
#include "lobby-bench/lobby_requests.h"

namespace lobby_bench {

void RoomLogic::onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t, ClientDriver& driver) {
  const uint8_t type = frameType(message);
  if (type != MsgCreateGame && type != MsgJoinGame) return;
  const auto payload = framePayload(message);
  const bool accepted = !payload.empty() && payload[0] == kStatusAccepted;
  if (type == MsgCreateGame) {
    if (!accepted || payload.size() < 1 + progress_.gameId.size()) {
      driver.fail(client, "the server refused to create the room");
      return;
    }
    std::copy_n(payload.begin() + 1, progress_.gameId.size(), progress_.gameId.begin());
    progress_.created.store(true, std::memory_order_release);
    return;
  }
  if (!accepted) {
    driver.fail(client, "the server refused to let it join the room");
    return;
  }
  progress_.joined.fetch_add(1, std::memory_order_relaxed);
}

bool LobbyRoom::setUp(ClientPool& pool, uint32_t members) {
  for (size_t t = 0; t < pool.driverCount(); ++t) logics_.push_back(std::make_unique<RoomLogic>(progress_));
  if (!pool.installLogics(logics_)) return false;
  const size_t creator = pool.positionOf(0);
  pool.driverOf(0).post([creator](ClientDriver& driver) {
    ByteBuffer request;
    appendCreateGame(request);
    driver.send(driver.clientAt(creator), request.unread());
  });
  const auto created = [this] { return progress_.created.load(std::memory_order_acquire) ? 1u : 0u; };
  if (!pool.waitFor("fanout: room created", created, 1)) return false;
  const std::array<uint8_t, 4> gameId = progress_.gameId;
  pool.postAll([gameId, members](ClientDriver& driver) {
    ByteBuffer request;
    appendJoinGame(gameId, request);
    for (size_t i = 0; i < driver.clientCount(); ++i) {
      BenchClient& client = driver.clientAt(i);
      if (client.index != 0 && client.index < members) driver.send(client, request.unread());
    }
  });
  return pool.waitFor("fanout: members joined", [this] { return progress_.joined.load(std::memory_order_relaxed); },
                      members - 1);
}

}  // namespace lobby_bench
