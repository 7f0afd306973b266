// The last look at a soaked server: a fresh client from a new address must
// be served at once. It names itself, creates a game, lists the games (its
// own must be there) and asks for the game time; every answer is awaited
// for a bounded time only.
#pragma once

#include <cstdint>
#include <string>

struct ProbeResult {
  bool nameAccepted = false;
  bool created = false;
  bool listedOwnGame = false;
  bool echoed = false;
  int64_t nameAnswerMs = -1;  // from the connect to the name's answer
  int64_t allAnswersMs = -1;  // from the connect to the game time's answer
  bool ok() const { return nameAccepted && created && listedOwnGame && echoed; }
};

ProbeResult probeServer(uint16_t port, const std::string& address);
