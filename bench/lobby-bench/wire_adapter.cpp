/*
 * Maps a target to a newly allocated adapter that the caller owns.
 */
#include "lobby-bench/wire_adapter.h"

#include "lobby-bench/lobby_adapter.h"
#include "lobby-bench/redis_adapter.h"
#include "lobby-bench/relay_adapter.h"

namespace lobby_bench {

std::unique_ptr<WireAdapter> makeWireAdapter(Target target) {
  switch (target) {
    case Target::Lobby: return std::make_unique<LobbyAdapter>();
    case Target::Redis: return std::make_unique<RedisAdapter>();
    case Target::Relay: return std::make_unique<RelayAdapter>();
  }
  // Only a value that matches none of the cases gets here, giving null.
  return nullptr;
}

}  // namespace lobby_bench
