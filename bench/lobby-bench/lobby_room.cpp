/*
 * Sets up the games in two phases: create() has the creating clients open them, and join() sends
 * the other members into them by id. Requests go out on the client threads, where RoomLogic checks
 * the answers and advances the counts that the two calls wait on. create() must succeed before
 * join(), which needs both its ids and its installed logics.
 */
#include "lobby-bench/lobby_room.h"

#include <algorithm>

#include "lobby-bench/client_driver.h"
#include "lobby-bench/frame_codec.h"
#include "lobby-bench/lobby_requests.h"

namespace lobby_bench {

void RoomLogic::onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs,
                          ClientDriver& driver) {
  const uint8_t type = frameType(message);
  if (type != MsgCreateGame && type != MsgJoinGame) return;
  const auto payload = framePayload(message);
  const bool accepted = !payload.empty() && payload[0] == kStatusAccepted;
  if (type == MsgCreateGame) {
    std::array<uint8_t, 4>& id = progress_.gameIds[progress_.gameOf(client.index)];
    // An accepted answer holds the status byte and then the 4 id bytes, so fewer than 5 bytes
    // cannot name a game.
    if (!accepted || payload.size() < 1 + id.size()) {
      driver.fail(client, "the server refused to create its game");
      return;
    }
    std::copy_n(payload.begin() + 1, id.size(), id.begin());
    // Released after the id is written, so whoever acquires the full count can read every id.
    progress_.created.fetch_add(1, std::memory_order_release);
    return;
  }
  if (!accepted) {
    driver.fail(client, "the server refused to let it join its game");
    return;
  }
  progress_.lastJoinedNs.store(receivedNs, std::memory_order_relaxed);
  progress_.joined.fetch_add(1, std::memory_order_release);
}

LobbyRoom::LobbyRoom(uint32_t members, uint32_t playersPerGame)
    : members_(members), progress_(playersPerGame == 0 ? members : playersPerGame) {
  // Rounds up so that a partly filled last game has a slot: 10 members at 4 per game need (10 + 3)
  // / 4 = 3.
  progress_.gameIds.resize((members + progress_.perGame - 1) / progress_.perGame);
}

bool LobbyRoom::create(ClientPool& pool) {
  for (size_t t = 0; t < pool.driverCount(); ++t) logics_.push_back(std::make_unique<RoomLogic>(progress_));
  if (!pool.installLogics(logics_)) return false;
  const RoomProgress* progress = &progress_;
  const uint32_t members = members_;
  pool.postAll([progress, members](ClientDriver& driver) {
    ByteBuffer request;
    appendCreateGame(request);
    for (size_t i = 0; i < driver.clientCount(); ++i) {
      BenchClient& client = driver.clientAt(i);
      // The pool may hold clients beyond the members, such as idle ones; they stay out of the
      // games.
      if (client.index < members && progress->creates(client.index)) driver.send(client, request.unread());
    }
  });
  return pool.waitFor(
      "games created", [this] { return progress_.created.load(std::memory_order_acquire); }, games());
}

bool LobbyRoom::join(ClientPool& pool) {
  progress_.created.load(std::memory_order_acquire);  // the ids below were written before
  const RoomProgress* progress = &progress_;
  const uint32_t members = members_;
  pool.postAll([progress, members](ClientDriver& driver) {
    ByteBuffer request;
    for (size_t i = 0; i < driver.clientCount(); ++i) {
      BenchClient& client = driver.clientAt(i);
      if (client.index >= members || progress->creates(client.index)) continue;
      // Without this, each client would also send the join frames built for those before it.
      request.clear();
      appendJoinGame(progress->gameIds[progress->gameOf(client.index)], request);
      driver.send(client, request.unread());
    }
  });
  // Creators are already inside and send no join: 10 members in 3 games make 7 joins to await.
  return pool.waitFor(
      "members joined", [this] { return progress_.joined.load(std::memory_order_acquire); }, members_ - games());
}

}  // namespace lobby_bench
