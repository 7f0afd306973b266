// LobbyServerTest: a ServerManager brought up for real (LAN, listener on a
// port the kernel chooses), its log in a temp folder.
//
// Peers come two ways. addPeer() records a connection with any IPv4 peer
// address on one end of a socket pair, so a test can put bytes straight into
// its input and read its output without the network deciding when bytes
// arrive; lobbyPass() then runs the lobby's part of a pass alone. Real
// loopback clients (TestClient) go through runPass(). Every loop is bounded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

// The frames in bytes, cut as a client cuts them.
std::vector<ReceivedFrame> framesIn(std::span<const uint8_t> bytes);

class LobbyServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A connection from the dotted peer address, and the user the lobby made
  // for it; returns its socket.
  int addPeer(const std::string& dotted);
  Connection& connection(int socket);
  User& userOf(int socket);
  void feed(int socket, std::span<const uint8_t> bytes);
  // The frames queued for the peer, taken out of its output.
  std::vector<ReceivedFrame> takeOutput(int socket);

  // The lobby's part of one pass, then the check of the lobby's tables;
  // returns framesPending.
  bool lobbyPass();
  // zorserver.log, flushed first.
  std::string logText();
  int countInLog(const std::string& text);

  TempFolder folder_;
  NetManager net_;
  ServerManager server_{net_};
  std::vector<int> peerEnds_;
};
