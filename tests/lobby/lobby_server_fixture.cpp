#include "lobby_server_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/frame.h"
#include "common/ipv4.h"
#include "lobby/lobby_invariants.h"
#include "masterlist/master_list.h"
#include "report/report_manager.h"

void LobbyServerTest::SetUp() {
  openLogFile((folder_.path() / "zorserver.log").c_str());
  server_.serverType = serverType_;
  server_.port = 0;
  server_.timer.useClock(clock_);
  // The lobby's timers on the loop (the renewal among them) in fake time
  // too; the network manager's own limits keep the real clock.
  net_.loop().useClock(clock_);
  net_.clientLog().useClock(clock_);
  ASSERT_TRUE(server_.openLobby());
  // Clients come a moment after the start, as they do for real: a loss at
  // lobby time 0 would be stored as 1 (lostAt 0 means a goodbye).
  clock_.advance(1000);
  net_.setAccepting(true);
}

void LobbyServerTest::TearDown() {
  if (!closed_) server_.closeLobby(false);
  for (const int end : peerEnds_) ::close(end);
  if (usesMasterList_) masterList() = MasterList{};
}

void LobbyServerTest::useMasterListAt(uint16_t webPort) {
  server_.setServerName("Lobby");
  server_.setContinent("EU");
  folder_.write("zor.ini",
                "[NetSetup]\nRefHost=127.0.0.1\nRefFile=http://127.0.0.1/zor/reference.txt\nScrHost=\nScrFile=\n");
  masterList().iniFileName = (folder_.path() / "zor.ini").string();
  masterList().webPort = webPort;
  usesMasterList_ = true;
}

int LobbyServerTest::addPeer(const std::string& dotted) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  peerEnds_.push_back(ends[1]);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(50000);
  ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr);
  net_.addConnection(ends[0], address);
  lobbyPass();
  return ends[0];
}

Connection& LobbyServerTest::connection(int socket) {
  Connection* record = net_.findConnection(socket);
  EXPECT_NE(record, nullptr);
  return *record;
}

User& LobbyServerTest::userOf(int socket) {
  User* user = server_.findUser(ipv4Id(connection(socket).address));
  EXPECT_NE(user, nullptr);
  return *user;
}

void LobbyServerTest::feed(int socket, std::span<const uint8_t> bytes) {
  // As a receive does: the bytes wait in the input and the connection is
  // listed for the lobby's next walk.
  connection(socket).input.append(bytes);
  net_.markActive(socket);
}

std::vector<ReceivedFrame> LobbyServerTest::takeOutput(int socket) {
  auto frames = framesIn(connection(socket).output.unreadCopy());
  net_.discardOutput(connection(socket));
  return frames;
}

bool LobbyServerTest::lobbyPass() {
  bool framesPending = false;
  // The timers due now, as the wait of a whole pass runs them (held
  // senders wake there).
  net_.loop().runDueTimers();
  server_.lobbyPass(framesPending);
  std::string report;
  EXPECT_TRUE(checkLobbyInvariants(server_, net_, report)) << report << describeLobbyTables(server_, net_);
  EXPECT_TRUE(checkLobbyTimers(server_, net_, report)) << report;
  return framesPending;
}

bool LobbyServerTest::passUntil(const std::function<bool()>& done) {
  bool framesPending = false;
  for (int pass = 0; pass < kPassLimit; ++pass) {
    if (done()) return true;
    if (!server_.runPass(framesPending)) return false;
  }
  return done();
}

void LobbyServerTest::connectNamed(TestClient& client, const std::string& name) {
  ASSERT_TRUE(client.connect(net_.listenPort()));
  ASSERT_TRUE(passUntil([&] { return server_.findUser(client.id()) != nullptr; })) << client.address();
  ASSERT_TRUE(client.sendFrame(MsgSetName, Payload().str(name).bytes()));
  ASSERT_TRUE(passUntil([&] { return server_.findUser(client.id())->name == name; })) << name;
}

std::vector<std::string> LobbyServerTest::chatAfterPasses(TestClient& client) {
  // A reply queued in one pass leaves in the write step of the next; held
  // output waits only while work is pending, which these passes finish.
  constexpr int kSettlePasses = 3;
  constexpr int kArrivalWaitMs = 50;
  bool framesPending = false;
  for (int pass = 0; pass < kSettlePasses; ++pass) EXPECT_TRUE(server_.runPass(framesPending));
  std::vector<std::string> texts;
  while (const auto frame = client.receiveFrame(kArrivalWaitMs)) {
    if (frame->type == MsgChat) texts.push_back(frame->text());
  }
  return texts;
}

std::string LobbyServerTest::logText() {
  flushLogFile();
  return folder_.read("zorserver.log");
}

int LobbyServerTest::countInLog(const std::string& text) {
  const std::string log = logText();
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}
