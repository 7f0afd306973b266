// LobbyFixture: a GameLobby over a real NetManager listening on 127.0.0.1,
// with real loopback clients, each from its own 127.0.0.N.
//
// The test plays the server loop's part: it makes the users of accepted
// connections, cuts a client's request into currentFrame, calls the handler
// and pumps the network until every reply has left. Every loop is bounded
// in passes and every receive in time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "games/game_lobby.h"
#include "net/net_manager.h"
#include "support/test_client.h"

// "type 14: 00 05 62 6f 62 3a 61 01", so that a mismatch shows the bytes.
std::string frameText(uint8_t type, std::span<const uint8_t> payload = {});
std::vector<std::string> frameTexts(const std::vector<ReceivedFrame>& frames);
// The payload bytes of a request or reply, for building expectations.
Bytes hex(const std::string& text);

class LobbyFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Connects a client from 127.0.0.octet and makes its user the way a new
  // connection gets one: connected, in General_chat with a nameless player;
  // then names it.
  User& connect(int octet, const std::string& name);
  // The same from any loopback source address, e.g. "127.0.1.7".
  User& connectFrom(const std::string& address, const std::string& name);
  // Drops the client's connection and connects again from the same
  // address; the user record is taken over as for a new connection, and
  // the game that still holds its players becomes its away game.
  User& reconnect(User& user);
  TestClient& client(const User& user) { return *clients_.at(user.id); }

  // Sends the frame from user's client and, once the server has received
  // it whole, puts it into currentFrame with the read position at its start.
  void request(const User& user, uint8_t type, std::span<const uint8_t> payload = {});
  // Pumps until every connection's output has been sent, then returns what
  // user's client received.
  std::vector<std::string> received(const User& user);

  // A create request: the description block, then the local players.
  static Bytes createPayload(int32_t maxPlayers, int32_t param1, const std::string& title,
                             const std::vector<std::string>& players, int32_t param2 = 0, int32_t param3 = 0);
  static Bytes joinPayload(uint32_t gameId, const std::vector<std::string>& players);
  // Creates a game for user with the given local players, and drops the
  // replies.
  Game& createGame(User& user, const std::string& title, const std::vector<std::string>& players,
                   int32_t maxPlayers = 8);
  void joinGame(User& user, uint32_t gameId, const std::vector<std::string>& players);

  // Log lines without their time stamp, e.g. "srv w Bad game 1.2.3.4 to be finished".
  std::vector<std::string> logLines() const;
  int countLines(const std::string& line) const;

  // Pumps the network once; true when no pass failed.
  bool pass();
  void flush();

  std::filesystem::path folder_;
  NetManager net_;
  GameLobby lobby_{net_};
  std::map<uint32_t, std::unique_ptr<TestClient>> clients_;
};
