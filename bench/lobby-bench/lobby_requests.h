// The lobby requests the bench sends beside chat: naming itself, the room
// of a fanout (create, join) and the goodbye. Each appends one complete
// frame.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/byte_buffer.h"

namespace lobby_bench {

// Players a bench game holds: more than any run brings (each member brings
// one).
inline constexpr int32_t kRoomCapacityPlayers = 1'000'000;

void appendSetName(std::string_view name, ByteBuffer& out);
// MsgCreateGame for a bench game with one local player.
void appendCreateGame(ByteBuffer& out);
// MsgJoinGame for the game whose id travels as gameId, with one local player.
void appendJoinGame(const std::array<uint8_t, 4>& gameId, ByteBuffer& out);
void appendDisconnect(ByteBuffer& out);

}  // namespace lobby_bench
