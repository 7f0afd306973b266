// Many users forgotten in one forget step, each with many General_chat
// players: every "is gone" notice reaches the room once, in id order, and
// General_chat keeps exactly the players of the users still there.
#include <arpa/inet.h>

#include <map>

#include "common/frame.h"
#include "common/ipv4.h"
#include "lobby_server_fixture.h"

namespace {

using ForgetManyTest = LobbyServerTest;

constexpr int kForgotten = 999;
constexpr int kPlayersEach = 255;

uint32_t idOf(int index) {
  const std::string dotted = "10.1." + std::to_string(index / 250) + "." + std::to_string(1 + index % 250);
  in_addr address{};
  ::inet_pton(AF_INET, dotted.c_str(), &address);
  return address.s_addr;
}

// 999 users, each the creator of a 255-player game that it then finished:
// each owns 255 General_chat players when they all lose their connection.
TEST_F(ForgetManyTest, UsersBackFromBigGamesAreForgottenInIdOrder) {
  TestClient alice("127.0.0.2");
  TestClient bob("127.0.0.3");
  connectNamed(alice, "Alice");
  connectNamed(bob, "Bob");
  chatAfterPasses(alice);
  chatAfterPasses(bob);

  std::map<uint32_t, std::string> forgotten;  // id order, as the forget step walks
  for (int index = 0; index < kForgotten; ++index) {
    const uint32_t id = idOf(index);
    const std::string name = "g" + std::to_string(index);
    forgotten[id] = name;
    User& user = server_.findOrInsertUser(id);
    server_.users.setName(user, name);
    Game& game = server_.findOrInsertGame(id);
    game.id = id;
    game.state = Open;
    game.name = name + ":Big";
    for (int player = 0; player < kPlayersEach; ++player) game.addPlayer(id, name + ":p");
    user.currentGame = id;
    ASSERT_TRUE(server_.finishGame(id));
    server_.markConnectionLost(user);
  }
  const Game& chat = *server_.findGame(kGeneralChatId);
  ASSERT_EQ(chat.players.size(), size_t{3 + kForgotten * kPlayersEach});

  server_.forgetUsers(server_.timer.elapsed() + ServerManager::kReconnectGraceMs + 1);

  std::vector<std::string> notices;
  for (const auto& [id, name] : forgotten) notices.push_back(name + " is gone");
  EXPECT_EQ(chatAfterPasses(alice), notices);
  EXPECT_EQ(chatAfterPasses(bob), notices);
  EXPECT_EQ(server_.users.size(), 3u);
  EXPECT_EQ(chat.members, (std::vector<uint32_t>{kServerUserId, alice.id(), bob.id()}));
  ASSERT_EQ(chat.players.size(), 3u);
  EXPECT_EQ(chat.freeSlots.size(), size_t{kForgotten * kPlayersEach});
  EXPECT_EQ(countInLog(" was forgotten"), kForgotten);
  EXPECT_EQ(countInLog("exited game General_chat"), kForgotten);
}

}  // namespace
