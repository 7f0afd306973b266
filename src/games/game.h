// Game: a room of the lobby, its players and the users who own them.
//
// The game table maps a game id (its creator's user id) to a Game held by
// value; General_chat is the built-in game with id 0. Invariants kept by
// addPlayer() and removeUser():
//   - every key of `players` equals that player's `slot`;
//   - the keys of `players` and the numbers in `freeSlots` are exactly
//     0 .. K-1 for some K (freed slots are reused first, oldest first);
//   - `members` holds exactly the distinct owners of the players, in the
//     order of their first player;
//   - `slotsByOwner` holds, for exactly those owners, the slots of their
//     players in ascending order: a join announces and a leave removes one
//     owner's players without walking everybody's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "games/slot_list.h"

inline constexpr uint32_t kGeneralChatId = 0;
inline constexpr const char* kGeneralChatName = "General_chat";
// Players a created game may hold: slot numbers travel as one byte
// (MsgPlayerInfo, player state blocks), so slots 0 .. 255 are all a client
// can tell apart.
inline constexpr size_t kMaxGamePlayers = 256;

enum GameState : int32_t {
  BuiltIn = 0,  // General_chat, and records made by find-or-insert
  Open = 1,     // created
  Started = 2,
};

// The game's description, as the creator chose it. The three values are
// opaque to the server.
struct GameParams {
  GameParams() = default;
  GameParams(int32_t maxPlayersValue, int32_t param1Value, int32_t param2Value, std::string titleText)
      : maxPlayers(maxPlayersValue), param1(param1Value), param2(param2Value), title(std::move(titleText)) {}

  int32_t maxPlayers = 0;  // capacity in players; a join is refused once reached
  int32_t param1 = 0;      // must be non-zero in a create or change request
  int32_t param2 = 0;
  std::string title;       // must be non-empty in a create or change request
  std::string creator;     // set by the server on create
  uint32_t gameId = 0;     // set by the server on create
  int32_t param3 = 0;
};

// The last state a client reported for one player. Only `flags` and `slot`
// mean anything to the server; the rest is stored and forwarded unchanged.
struct PlayerState {
  uint32_t flags = 0;  // only the low 8 bits travel
  uint16_t data2 = 0;
  uint8_t slot = 0;
  uint32_t data1 = 0;
  uint32_t data3 = 0;
  uint32_t data4 = 0;
  uint32_t data5 = 0;
  uint16_t extra1 = 0;  // the three extras travel only in the long block
  uint32_t extra2 = 0;
  uint32_t extra3 = 0;
  uint16_t data6 = 0;
  uint16_t data7 = 0;
};

struct Player {
  int32_t slot = 0;
  uint32_t owner = 0;
  PlayerState state;
  std::string name;
};

// The connection a member's frames went to last: the member, and the socket
// and serial (Connection::serial) of its connection. Only a hint: delivery
// checks it before each use and mends it from the user record when it is
// stale, so nothing else has to keep it in step with members.
struct DeliveryHint {
  int socket = -1;
  uint32_t member = 0;
  uint64_t serial = 0;  // 0: no hint
};

struct Game {
  std::deque<int32_t> freeSlots;
  uint32_t id = 0;
  std::map<int32_t, Player> players;
  std::vector<uint32_t> members;
  GameParams params;
  int32_t state = BuiltIn;
  std::string name;
  int64_t createdMs = 0;  // lobby time of the creation
  // Each owner's slots, ascending; kept by addPlayer() and removeUser().
  std::unordered_map<uint32_t, SlotList> slotsByOwner;
  // deliveryHints[i] hints the connection of members[i]; kept by delivery
  // (game_delivery.cpp), which fits its size to members.
  mutable std::vector<DeliveryHint> deliveryHints;

  // Adds one player in the oldest freed slot, or in slot players.size().
  // O(log players + the owner's players).
  void addPlayer(uint32_t owner, const std::string& name);
  // Removes every player of owner (freeing their slots in ascending order)
  // and owner's first entry in members. O(the owner's players x log
  // players + members).
  void removeUser(uint32_t owner);
  // Owner has players here (equivalently: is in members). O(1).
  bool isMember(uint32_t userId) const;
  // The slots of owner's players in ascending order; empty for a user that
  // has none. O(1).
  const SlotList& slotsOf(uint32_t owner) const;
  // The player count has reached the capacity or gone past it (one join may
  // overshoot: it is checked against the count before it), or has reached
  // kMaxGamePlayers. A capacity of 0 or below is always full. General_chat,
  // capacity 0, is exempt by its callers: it is never listed nor joined.
  bool isFull() const;
  // A join that brings `newPlayers` is admitted: the game is not full and
  // the join keeps it within kMaxGamePlayers.
  bool admits(size_t newPlayers) const;
  // The player of `owner` whose slot travels as `slotByte` (the slot's low
  // byte), or nullptr. Unique in a created game; General_chat may have
  // several slots per byte, of which the owner's own is taken. Costs one
  // lookup per 256 slots.
  Player* ownPlayerAt(uint8_t slotByte, uint32_t owner);
};
