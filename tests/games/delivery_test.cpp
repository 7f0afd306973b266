// Fan-out to a room's members (broadcastToMembers, relayLater) across
// the changes that make a member's remembered connection stale: each
// member gets the frame exactly once on the connection it has now, a
// member without one gets nothing, and nobody else gets a byte.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/frame.h"
#include "games/frame_compose.h"
#include "games/lobby_fixture.h"

namespace {

class DeliveryTest : public LobbyFixture {
 protected:
  Game& chat() { return lobby_.games.at(kGeneralChatId); }

  // A chat line from the server to every member of General_chat.
  void broadcast(const std::string& text) {
    startReply(lobby_.currentFrame);
    lobby_.currentFrame.append(text.data(), text.size());
    lobby_.broadcastToMembers(chat(), MsgChat, lobby_.currentFrame);
  }

  // A chat frame from sender, forwarded unchanged to the other members.
  void relay(const User& sender, const std::string& text) {
    startReply(lobby_.currentFrame);
    const Bytes frame = frameBytes(MsgChat, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    lobby_.currentFrame.append(frame.data(), frame.size());
    lobby_.relayLater(chat(), sender.id, lobby_.currentFrame);
    lobby_.flushRelays();
  }

  static std::string chatText(const std::string& text) {
    return frameText(MsgChat, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

  // Ends user's connection as a lost client's ends, and marks the user
  // lost, as the server loop does when it sees the closed record.
  void loseConnection(User& user) {
    const int socket = user.socket;
    clients_.erase(user.id);
    for (int i = 0; i < 3000; ++i) {
      const Connection* record = net_.findConnection(socket);
      if (record == nullptr || record->closed) break;
      pass();
    }
    user.connected = false;
    net_.purgeClosed();
  }
};

struct MemberChange {
  const char* name;
  // Changes bob between two fan-outs; returns whether bob is to get the second.
  std::function<bool(User& bob)> apply;
};

TEST_F(DeliveryTest, EachMemberGetsTheFrameOnceOnTheConnectionItHasNow) {
  // The cases share one lobby and each starts from what the last left,
  // with bob connected again.
  User& alice = connect(2, "alice");
  User* bob = &connect(3, "bob");
  User& carol = connect(4, "carol");
  int nextOctet = 10;

  const MemberChange changes[] = {
      {"nothing changes", [](User&) { return true; }},
      {"bob reconnects from the same address",
       [&](User& member) {
         bob = &reconnect(member);
         return true;
       }},
      {"bob leaves and joins again, now last in members",
       [&](User& member) {
         chat().removeUser(member.id);
         chat().addPlayer(member.id, member.name);
         return true;
       }},
      {"bob is lost and a stranger gets his descriptor number",
       [&](User& member) {
         const int oldSocket = member.socket;
         loseConnection(member);
         User& stranger = connect(nextOctet++, "stranger");
         // Not a member of the room, whatever number it was given.
         chat().removeUser(stranger.id);
         EXPECT_EQ(stranger.socket, oldSocket) << "the kernel gives the lowest free number";
         return false;
       }},
  };

  for (const MemberChange& change : changes) {
    SCOPED_TRACE(change.name);
    if (!bob->connected) bob = &reconnect(*bob);
    broadcast("before");
    relay(alice, "before");
    EXPECT_EQ(received(alice), std::vector<std::string>{chatText("before")});
    EXPECT_EQ(received(*bob), (std::vector<std::string>{chatText("before"), chatText("before")}));
    EXPECT_EQ(received(carol), (std::vector<std::string>{chatText("before"), chatText("before")}));

    const bool bobGets = change.apply(*bob);
    broadcast("after");
    relay(carol, "after");
    EXPECT_EQ(received(alice), (std::vector<std::string>{chatText("after"), chatText("after")}));
    EXPECT_EQ(received(carol), std::vector<std::string>{chatText("after")});
    if (bobGets) {
      EXPECT_EQ(received(*bob), (std::vector<std::string>{chatText("after"), chatText("after")}));
    }
    for (auto& [id, client] : clients_) {
      if (id == alice.id || id == bob->id || id == carol.id) continue;
      flush();
      EXPECT_TRUE(client->receiveAll(50).empty()) << "a client that is no member got frames";
    }
  }
}

}  // namespace
