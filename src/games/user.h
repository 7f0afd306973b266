// User: the server's record of one client, or of the server itself.
//
// Users are kept by value in the lobby's user table, keyed by id (the IPv4
// address of the connection, see common/ipv4.h). Games name their players'
// owners by these ids, deliver frames to them and return them to
// General_chat, which is why the record lives with the games.
#pragma once

#include "common/socket_address.h"

#include <cstdint>
#include <string>

// The flood budget is the lobby's (FloodGate): the games only keep it in
// the record, never use it.
#include "lobby/flood_budget.h"

struct User {
  int socket = -1;            // the socket of the user's connection
  uint32_t id = 0;            // equals the table key
  uint32_t currentGame = 0;   // 0 is General_chat
  // The created game that kept the user's players while its connection was
  // lost, and still holds them now that the user is back in General_chat:
  // a join of that game takes them up again. 0 again once the user joins or
  // creates a game, its players leave that game, or the game ends; 0 for
  // every user that did not come back.
  uint32_t awayGame = 0;
  bool connected = false;     // frames are sent to a user only while set
  sockaddr_in address{};      // the peer address, for log texts
  int64_t lostAt = 0;         // lobby time the connection was lost; 0: not lost, or said goodbye
  std::string name;           // empty until the user names itself
  int64_t connectedAt = 0;    // lobby time the connection was made, for the operator
  int64_t lastFrameAt = 0;    // lobby time its last frame was served, for the operator
  // What the user may still send (FloodGate), made at its first frame; a
  // returning user's record keeps it, so that coming back refills nothing.
  FloodBudget floodBudget;
};

// The id and name of the server's own user, the first member of General_chat.
inline constexpr uint32_t kServerUserId = 0;
inline constexpr const char* kServerUserName = "ZORServer";
