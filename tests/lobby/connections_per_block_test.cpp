// The share of one /24 block of addresses: in INET mode a block gets at
// most ConnectionsPer24 connections, and the next address of it is refused
// while other blocks still get in; in LAN mode, where the whole party is
// one subnet, the limit does not apply. Real loopback clients: 127.0.0.x
// is one block, 127.0.1.x another. The INET server registers with a
// scripted master list on loopback.
#include <memory>
#include <string>
#include <vector>

#include "lobby_server_fixture.h"
#include "net/scripted_host.h"

namespace {

class ConnectionsPerBlockTest : public LobbyServerTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  ConnectionsPerBlockTest() {
    serverType_ = GetParam();
    server_.maxConnections = 64;
    useMasterListAt(host_.port());
  }

  // Connects from address; true once the lobby made its user, false once
  // the server closed the connection instead.
  bool admitted(const std::string& address) {
    TestClient& client = *clients_.emplace_back(std::make_unique<TestClient>(address));
    EXPECT_TRUE(client.connect(net_.listenPort())) << address;
    const uint64_t refusals = net_.counters().connectionsRefused;
    EXPECT_TRUE(passUntil([&] {
      return server_.findUser(client.id()) != nullptr || net_.counters().connectionsRefused > refusals;
    })) << address;
    return server_.findUser(client.id()) != nullptr;
  }

  std::vector<std::unique_ptr<TestClient>> clients_;
  ScriptedHost host_{[](const std::string& line) -> std::vector<std::string> {
    if (line.find("reference.txt") != std::string::npos) return {"127.0.0.1\r\ncgi-bin/zor.pl\r\n"};
    return {"Registered\nOk\n"};
  }};
};

TEST_P(ConnectionsPerBlockTest, TheAddressAfterConnectionsPer24OfOneBlockIsRefusedInInetModeOnly) {
  const bool inet = GetParam() == INET;
  ASSERT_EQ(server_.settings.limits.connectionsPer24, 32);
  for (int fourth = 2; fourth < 2 + 32; ++fourth) {
    ASSERT_TRUE(admitted("127.0.0." + std::to_string(fourth))) << fourth;
  }
  EXPECT_EQ(admitted("127.0.0.34"), !inet) << "the 33rd of 127.0.0.0/24";
  EXPECT_TRUE(admitted("127.0.1.2")) << "another block";
  EXPECT_EQ(countInLog("Connection from 127.0.0.34 refused: 32 connections from its /24 already"), inet ? 1 : 0);
  EXPECT_EQ(net_.counters().refusedPer24, inet ? 1u : 0u);

  // A client of the full block that leaves makes room for the next one.
  clients_.front()->close();
  ASSERT_TRUE(passUntil([&] { return !server_.findUser(clients_.front()->id())->connected; }));
  EXPECT_TRUE(admitted("127.0.0.35"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ConnectionsPerBlockTest, ::testing::Values(LAN, INET),
                         [](const auto& test) { return std::string(test.param == INET ? "Inet" : "Lan"); });

}  // namespace
