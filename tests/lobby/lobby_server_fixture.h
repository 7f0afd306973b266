// LobbyServerTest: a ServerManager brought up for real (LAN, or INET for a
// derived fixture with a master list of its own; listener on a port the
// kernel chooses), its log in a temp folder.
//
// Peers come two ways. addPeer() records a connection with any IPv4 peer
// address on one end of a socket pair, so a test can put bytes straight into
// its input and read its output without the network deciding when bytes
// arrive; lobbyPass() then runs the loop's due timers and the lobby's part
// of a pass alone. Real
// loopback clients (TestClient) go through runPass(). Every loop is bounded.
//
// The lobby's timer and the client log read clock_, which moves only when
// a test advances it: time limits are crossed exactly, and never by a slow
// machine.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "support/manual_clock.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

class LobbyServerTest : public ::testing::Test {
 protected:
  // LAN unless a derived fixture chose INET in its constructor.
  void SetUp() override;
  void TearDown() override;

  // For an INET fixture, called in its constructor: the server, "Lobby"
  // in EU, finds its master list at 127.0.0.1:webPort (a scripted host of
  // the test's) through the reference document
  // http://127.0.0.1/zor/reference.txt, with no script cached. The master
  // list's settings go back to their defaults at the end of the test.
  void useMasterListAt(uint16_t webPort);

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
  // Whole passes (runPass) until done() holds; false when it did not
  // within kPassLimit passes (a few seconds) or a pass failed.
  static constexpr int kPassLimit = 100;
  bool passUntil(const std::function<bool()>& done);
  // Connects client, waits for its user and names it.
  void connectNamed(TestClient& client, const std::string& name);
  // Runs a few passes, so that what the lobby queued has been sent, and
  // returns the chat texts that reached client.
  std::vector<std::string> chatAfterPasses(TestClient& client);
  // zorserver.log, flushed first.
  std::string logText();
  int countInLog(const std::string& text);

  TempFolder folder_;
  ManualClock clock_;
  NetManager net_;
  ServerManager server_{net_};
  int32_t serverType_ = LAN;
  bool usesMasterList_ = false;
  // Set by a test that brought the lobby down itself.
  bool closed_ = false;
  std::vector<int> peerEnds_;
};
