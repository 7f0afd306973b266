// The bytes soak clients send and check: requests of every message type,
// tagged chat and player-state payloads that a receiver can regenerate from
// the sender and a sequence number, and the blocks the server answers with.
//
// Tagged payloads carry their sender and sequence number in their first
// bytes and fill the rest from both, so a receiver that knows the sender's
// next number compares every byte without the sender keeping a copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_client.h"

// Player state block: 24 bytes when flags has bit 4 set and bit 7 clear
// (no extras), else 34.
constexpr size_t kShortStateBytes = 24;
constexpr size_t kLongStateBytes = 34;
// The all-zero state of a player nobody reported yet, as the server writes it.
Bytes zeroStateBlock();

Bytes nameFrame(const std::string& name);
Bytes createFrame(int32_t maxPlayers, int32_t param1, int32_t param2, const std::string& title, int32_t param3,
                  const std::vector<std::string>& localPlayers);
Bytes joinFrame(uint32_t gameId, const std::vector<std::string>& localPlayers);
Bytes paramsFrame(int32_t maxPlayers, int32_t param1, int32_t param2, const std::string& title, int32_t param3);
// A game-time request whose payload is tag; the answer repeats it and
// appends the game time.
Bytes gameTimeFrame(const Bytes& tag);
Bytes timeReportFrame(int32_t clientTime);

// Chat payload of size bytes (at least kChatTagBytes) tagged with sender
// and seq.
constexpr size_t kChatTagBytes = 7;
Bytes taggedChat(uint16_t sender, uint32_t seq, size_t size);
// The sender and seq of a tagged chat payload; nothing when it is not one.
std::optional<std::pair<uint16_t, uint32_t>> chatTag(const Bytes& payload);

// Player-state payload: a first block naming slot and carrying sender and
// seq, and a second block (the state stored for slot); either may be short.
Bytes taggedState(uint16_t sender, uint32_t seq, uint8_t slot);
// The sender and slot of a tagged state payload.
std::optional<std::pair<uint16_t, uint8_t>> stateTag(const Bytes& payload);
// The second block of a tagged state payload: what the server stores.
Bytes storedBlock(const Bytes& statePayload);

// Game description block, as in list answers and join replies.
struct Description {
  int32_t maxPlayers = 0;
  int32_t param1 = 0;
  int32_t param2 = 0;
  uint32_t gameId = 0;
  std::string title;
  std::string creator;
  int32_t param3 = 0;
};
// Reads a whole description block from payload at offset; nothing when the
// bytes run out or are left over.
std::optional<Description> parseDescription(const Bytes& payload, size_t offset = 0);

// Player info notice (type 14): slot, name, own flag.
struct PlayerInfo {
  uint8_t slot = 0;
  std::string name;
  bool own = false;
};
std::optional<PlayerInfo> parsePlayerInfo(const Bytes& payload);

int32_t readInt32(const Bytes& payload, size_t offset);
