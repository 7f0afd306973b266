// Half-open connections: clients whose network vanishes without a close,
// reset or answer. TCP keepalive (for an idle client) and the limit on
// unacknowledged output (for one the lobby still sends to) end them within
// a minute, the lobby reports them lost, and the client's reconnect from
// the same address, refused while the dead connection stood, then takes
// its record over. The real binary; the clients sit in a network namespace
// of their own behind a veth link. Slow by nature: 35 s of silence.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "common/frame.h"
#include "faults/isolation.h"
#include "faults/peer_network.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// A dead peer must be lost within this long of its network's end (35 s of
// silence, and the reporting pass).
constexpr int kLossLimitMs = 60000;
// Until the kernel has retransmitted the first unacknowledged bytes.
constexpr int kRetransmitSettleMs = 1500;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

uint8_t setName(TestClient& client, const std::string& name) {
  if (!client.sendFrame(MsgSetName, Payload().str(name).bytes())) return 0;
  const auto answer = client.receiveFrame();
  return answer && answer->type == MsgSetName && answer->payload.size() == 1 ? answer->payload[0] : 0;
}

// A game of the client's own with one local player: the client leaves
// General_chat, and nothing reaches it while nobody joins.
bool createGame(TestClient& client, const std::string& title) {
  const Payload request =
      Payload().i32(4).i32(1).i32(0).u32(0).str(title).str("").i32(0).u8(1).str("player");
  if (!client.sendFrame(MsgCreateGame, request.bytes())) return false;
  // Notices of the lobby may come first.
  for (const ReceivedFrame& frame : client.receiveAll()) {
    if (frame.type == MsgCreateGame) return !frame.payload.empty() && frame.payload[0] == kStatusAccepted;
  }
  return false;
}

// The server side's kernel timer of the connection from address, as ss
// shows it: "timer:(keepalive,..." while probing an idle peer,
// "timer:(on,..." while retransmitting.
std::string serverTimer(uint16_t port, const std::string& address) {
  return commandOutput("ss -tnoH state established '( sport = :" + std::to_string(port) + " and dst " + address +
                       " )'");
}

TEST(HalfOpenClients, DeadPeersAreLostWithinAMinuteAndTheirReconnectTakesOver) {
  if (!isolated()) GTEST_SKIP() << kNeedsIsolation;
  TempFolder folder;
  ServerProcess server;
  const uint16_t port = server.startLan(folder.path());
  ASSERT_NE(port, 0) << server.output();
  ASSERT_TRUE(server.waitForLog("New game was created General_chat"));
  PeerNetwork peers;
  ASSERT_TRUE(peers.ready());

  // Alice idles in a game of her own: only keepalive probes can find her
  // gone. Bob stays in General_chat, where the next notice leaves output
  // for him that is never acknowledged.
  TestClient alice(PeerNetwork::kPeerAddresses[0]);
  ASSERT_TRUE(peers.connect(alice, port));
  ASSERT_EQ(setName(alice, "Alice"), kStatusAccepted);
  ASSERT_TRUE(createGame(alice, "quiet"));
  TestClient bob(PeerNetwork::kPeerAddresses[1]);
  ASSERT_TRUE(peers.connect(bob, port));
  ASSERT_EQ(setName(bob, "Bob"), kStatusAccepted);
  alice.receiveAll();
  bob.receiveAll();

  ASSERT_TRUE(peers.cutFlow(alice));
  ASSERT_TRUE(peers.cutFlow(bob));
  const auto cut = Clock::now();
  TestClient carol("127.0.0.2");
  ASSERT_TRUE(carol.connect(port));
  ASSERT_EQ(setName(carol, "Carol"), kStatusAccepted);  // "Carol joined" goes to Bob
  std::this_thread::sleep_for(std::chrono::milliseconds(kRetransmitSettleMs));
  EXPECT_NE(serverTimer(port, alice.address()).find("timer:(keepalive,"), std::string::npos)
      << serverTimer(port, alice.address());
  EXPECT_NE(serverTimer(port, bob.address()).find("timer:(on,"), std::string::npos)
      << serverTimer(port, bob.address());

  // While the dead connection stands, its address cannot come back.
  TestClient again(alice.address());
  ASSERT_TRUE(peers.connect(again, port));
  EXPECT_TRUE(again.waitClosed());
  EXPECT_TRUE(server.waitForLog("Only one connection per ip"));
  EXPECT_EQ(server.countInLog("lost connection"), 0);

  for (const auto& [name, client] : {std::pair{"Alice", &alice}, {"Bob", &bob}}) {
    const std::string line = std::string("User ") + name + "<" + client->address() + "> lost connection";
    const bool lost = server.waitForLog(line, static_cast<int>(std::max<int64_t>(kLossLimitMs - msSince(cut), 0)));
    EXPECT_TRUE(lost) << line;
    if (lost) std::cout << name << " lost within " << static_cast<double>(msSince(cut)) / 1000.0 << " s of the cut\n";
  }

  ASSERT_TRUE(peers.connect(again, port));
  EXPECT_EQ(setName(again, "Alice"), kStatusAccepted) << "the record taken over is free to name";
  EXPECT_EQ(server.countInLog("New user " + alice.address()), 2);
  EXPECT_EQ(server.countInLog("User Alice was forgotten"), 0);
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

}  // namespace
