// Wire encodings shared by the game messages: the game description block
// and the player state block. Integers are little-endian; texts are short
// strings (a length byte, then the bytes).
//
// Readers follow ByteBuffer's rule for short payloads: a field for which no
// bytes are left keeps its value, so callers start from a zeroed record.
#pragma once

#include <cstddef>

#include "common/byte_buffer.h"
#include "games/game.h"

// Game description block: maxPlayers, param1, param2, gameId (32 bits
// each), title, creator (short strings), param3 (32 bits).
void writeGameParams(ByteBuffer& buffer, const GameParams& params);
void readGameParams(ByteBuffer& buffer, GameParams& params);

// Player state block: flags, slot (one byte each), data1 (4), data2 (2),
// data3, data4, data5 (4 each), data6, data7 (2 each), then extra1 (2),
// extra2, extra3 (4 each) unless flags has bit 4 set and bit 7 clear.
inline constexpr size_t kShortPlayerStateBytes = 24;
inline constexpr size_t kLongPlayerStateBytes = 34;
bool hasExtras(uint32_t flags);
size_t playerStateBytes(uint32_t flags);
void writePlayerState(ByteBuffer& buffer, const PlayerState& state);
// Sets flags to 0, then reads the block; absent extras become 0. Takes no
// busy flag: every relayed player state is read, twelve fields each.
// REQUIRES: no other thread uses buffer.
void readPlayerState(ByteBuffer& buffer, PlayerState& state);
