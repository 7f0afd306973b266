// User records: ids, the forget rule, and client-chosen names in the log.
#include "common/frame.h"
#include "common/ipv4.h"
#include "lobby_server_fixture.h"

namespace {

using SessionTest = LobbyServerTest;

// Checks the life of a user record: created when a peer arrives, marked lost when its connection
// drops, taken over by a reconnect from the same address, and erased after a goodbye or once the
// grace has run out. Some tests feed frames to added peers and step the server with lobbyPass;
// another uses loopback clients and moves the clock by hand. A record is found by socket through
// userOf while connected and by id through findUser at other times, so tests save the id before a
// connection goes.
TEST_F(SessionTest, IdsSortByTheirLastOctetFirst) {
  const int later = addPeer("9.0.0.5");
  const int earlier = addPeer("10.0.0.4");
  EXPECT_EQ(countInLog("New user 10.0.0.4"), 1);
  EXPECT_EQ(countInLog("New user 9.0.0.5"), 1);

  std::vector<std::string> order;
  for (const auto& [id, user] : server_.users) order.push_back(dottedText(id));
  EXPECT_EQ(order, (std::vector<std::string>{"0.0.0.0", "10.0.0.4", "9.0.0.5"}));
  EXPECT_EQ(userOf(earlier).socket, earlier);
  EXPECT_EQ(userOf(later).socket, later);
  const Game* chat = server_.findGame(kGeneralChatId);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->members, (std::vector<uint32_t>{0, userOf(later).id, userOf(earlier).id}));
}

// The limit is strict. With the loss at 1000, a check at 31000 keeps the user and one at 31001
// forgets him. The forgotten case must stay last, because the log keeps its lines from round to
// round and the earlier rounds expect no such line.
TEST_F(SessionTest, LostUserIsKeptForThirtySeconds) {
  constexpr int64_t kLostAt = 1000;
  const struct {
    int64_t after;
    bool kept;
  } cases[] = {{29999, true}, {30000, true}, {30001, false}};
  for (const auto& c : cases) {
    const int peer = addPeer("10.0.0.4");
    User& user = userOf(peer);
    const uint32_t id = user.id;
    server_.users.setName(user, "Bob");
    server_.markConnectionLost(user);
    // Overwrites the time set by markConnectionLost, so the check depends on the two numbers given
    // here and not on the running clock.
    user.lostAt = kLostAt;
    server_.forgetUsers(kLostAt + c.after);
    EXPECT_EQ(server_.findUser(id) != nullptr, c.kept) << c.after << " ms after the loss";
    EXPECT_EQ(server_.findGame(kGeneralChatId)->isMember(id), c.kept);
    EXPECT_EQ(countInLog("User Bob was forgotten"), c.kept ? 0 : 1);
    // Clears connection, membership and record by hand, so that the next round's peer at the same
    // address starts as a new user and does not take over a lost one.
    net_.removeConnection(peer);
    server_.findGame(kGeneralChatId)->removeUser(id);
    server_.users.erase(id);
    lobbyPass();
  }
}

// Through real passes and a real dropped connection: the grace is counted
// from the loss, to the millisecond, and the room hears of the loss only
// once the user is forgotten.
TEST_F(SessionTest, LostClientIsForgottenOnlyAfterTheGrace) {
  TestClient alice("127.0.0.2");
  TestClient bob("127.0.0.3");
  connectNamed(alice, "Alice");
  connectNamed(bob, "Bob");
  // The result is dropped on purpose: this empties Bob's earlier chat, so the checks below see
  // only what arrives after the loss.
  chatAfterPasses(bob);
  alice.reset();
  ASSERT_TRUE(passUntil([&] { return countInLog("User Alice<127.0.0.2> lost connection") == 1; }));

  // Exactly the grace is still within it; the single millisecond added further down is what ends
  // it.
  clock_.advance(ServerManager::kReconnectGraceMs);
  EXPECT_TRUE(chatAfterPasses(bob).empty()) << "kept for a reconnect";
  EXPECT_EQ(countInLog("User Alice was forgotten"), 0);
  EXPECT_NE(server_.findUser(alice.id()), nullptr);

  clock_.advance(1);
  EXPECT_EQ(chatAfterPasses(bob), std::vector<std::string>{"Alice is gone"});
  EXPECT_EQ(countInLog("User Alice was forgotten"), 1);
  EXPECT_EQ(server_.findUser(alice.id()), nullptr);
}

// A goodbye gets no grace: one pass reads the frame, closes the connection, erases the record and
// tells the room, without the clock moving.
TEST_F(SessionTest, GoodbyeIsForgottenInTheSamePass) {
  const int leaving = addPeer("10.0.0.4");
  const int staying = addPeer("10.0.0.5");
  const uint32_t id = userOf(leaving).id;
  server_.users.setName(userOf(leaving), "Bob");
  feed(leaving, frameBytes(MsgDisconnect));
  lobbyPass();
  EXPECT_EQ(server_.findUser(id), nullptr);
  EXPECT_EQ(net_.findConnection(leaving), nullptr);
  const auto notices = takeOutput(staying);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].type, MsgChat);
  EXPECT_EQ(notices[0].text(), "Bob is gone");
  const std::string log = logText();
  EXPECT_NE(log.find("User Bob disconnected"), std::string::npos);
  EXPECT_NE(log.find("User Bob was forgotten"), std::string::npos);
  EXPECT_EQ(log.find("lost connection"), std::string::npos) << "a goodbye is no loss";
}

// The record holds the raw bytes, and escaping happens only on the way to the log. Each frame
// below makes the server write a line with the name in it, so several log messages are covered.
TEST_F(SessionTest, ClientChosenNamesAreEscapedInTheLog) {
  const int peer = addPeer("10.0.0.4");
  feed(peer, frameBytes(MsgSetName, Payload().str("Bo\nb\x1b[2J").bytes()));
  lobbyPass();
  EXPECT_EQ(userOf(peer).name, "Bo\nb\x1b[2J") << "the name itself is kept";
  feed(peer, frameBytes(2));
  lobbyPass();
  feed(peer, frameBytes(MsgTimeReport));
  lobbyPass();
  feed(peer, frameBytes(MsgLeaveGame));
  lobbyPass();
  feed(peer, frameBytes(MsgDisconnect));
  lobbyPass();

  const std::string log = logText();
  // The line feed becomes \x0a and the escape byte \x1b; the b after \x0a is the name's own
  // letter, not a third hex digit.
  for (const char* line :
       {"User 10.0.0.4 set name <Bo\\x0ab\\x1b[2J>", "User Bo\\x0ab\\x1b[2J send an unknown packet",
        "User Bo\\x0ab\\x1b[2J, Real", "User Bo\\x0ab\\x1b[2J tries to remove itself from the general chat",
        "User Bo\\x0ab\\x1b[2J disconnected", "User Bo\\x0ab\\x1b[2J was forgotten"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("Bo\nb"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// The same record serves the new connection, but its state starts over: name, current game and
// loss time are reset, so a returning client has to name itself again.
TEST_F(SessionTest, ReconnectTakesTheRecordOver) {
  const int first = addPeer("10.0.0.4");
  User& user = userOf(first);
  const uint32_t id = user.id;
  server_.users.setName(user, "Bob");
  // A game number planted only to show that the reconnect sets it back to the general chat.
  user.currentGame = 77;
  net_.removeConnection(first);
  lobbyPass();
  ASSERT_NE(server_.findUser(id), nullptr);
  EXPECT_FALSE(server_.findUser(id)->connected);

  const int second = addPeer("10.0.0.4");
  const User& back = userOf(second);
  // Comparing addresses proves that the record was reused, not erased and made anew.
  EXPECT_EQ(&back, server_.findUser(id));
  EXPECT_TRUE(back.connected);
  EXPECT_EQ(back.socket, second);
  EXPECT_EQ(back.lostAt, 0);
  EXPECT_EQ(back.currentGame, kGeneralChatId);
  EXPECT_TRUE(back.name.empty());
  // Taking a record over is logged as a new user too, hence two lines for one record.
  EXPECT_EQ(countInLog("New user 10.0.0.4"), 2);
  EXPECT_EQ(countInLog("User Bob<10.0.0.4> lost connection"), 1);
}

TEST_F(SessionTest, ForgottenUserLeavesEveryGameItHasPlayersIn) {
  const int alice = addPeer("10.0.0.4");
  int bob = addPeer("10.0.0.5");
  const uint32_t aliceId = userOf(alice).id;
  const uint32_t bobId = userOf(bob).id;
  Payload create;
  create.i32(4).i32(1).i32(0).u32(0).str("Duel").str("").i32(0).u8(1).str("a");
  feed(alice, frameBytes(MsgCreateGame, create.bytes()));
  lobbyPass();
  // A game carries its creator's id, so Alice's id names the game to join.
  feed(bob, frameBytes(MsgJoinGame, Payload().u32(aliceId).u8(1).str("b").bytes()));
  lobbyPass();
  // Bob comes back after a loss: he is in General_chat now, and his player
  // still waits in the game for him to rejoin. He says goodbye instead.
  net_.removeConnection(bob);
  lobbyPass();
  // The new connection has its own socket number, so bob must be replaced; the old number no
  // longer leads to his record.
  bob = addPeer("10.0.0.5");
  ASSERT_EQ(userOf(bob).currentGame, kGeneralChatId);
  ASSERT_TRUE(server_.findGame(aliceId)->isMember(bobId));
  // Drops the notices from the create, the join and the loss, so that the one counted below comes
  // from the goodbye.
  takeOutput(alice);
  feed(bob, frameBytes(MsgDisconnect));
  lobbyPass();

  EXPECT_EQ(server_.findUser(bobId), nullptr);
  EXPECT_FALSE(server_.findGame(kGeneralChatId)->isMember(bobId));
  ASSERT_NE(server_.findGame(aliceId), nullptr);
  EXPECT_FALSE(server_.findGame(aliceId)->isMember(bobId));
  const auto notices = takeOutput(alice);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].type, MsgPlayerLeft);
  EXPECT_EQ(notices[0].payload, (Bytes{1, 0, 0, 0}));

  // A creator whose create brought no players is still in General_chat.
  const int carol = addPeer("10.0.0.6");
  const uint32_t carolId = userOf(carol).id;
  Payload solo;
  solo.i32(4).i32(1).i32(0).u32(0).str("Solo").str("").i32(0).u8(0);
  feed(carol, frameBytes(MsgCreateGame, solo.bytes()));
  lobbyPass();
  ASSERT_EQ(userOf(carol).currentGame, carolId);
  feed(carol, frameBytes(MsgDisconnect));
  lobbyPass();
  // Her current game was her own, yet the general chat still listed her: forgetting must clear a
  // membership that currentGame does not show.
  EXPECT_FALSE(server_.findGame(kGeneralChatId)->isMember(carolId));

  // Alice is lost and forgotten too: her game, empty now, ends.
  net_.removeConnection(alice);
  lobbyPass();
  // The loss happened no later than now, so now plus the grace plus 1 is past the limit without
  // moving the clock.
  server_.forgetUsers(server_.timer.elapsed() + ServerManager::kReconnectGraceMs + 1);
  EXPECT_EQ(server_.findGame(aliceId), nullptr);
}

// One name per record, whoever holds it: the steps run in order on three
// peers, each asking for a name after an optional event.
TEST_F(SessionTest, NameIsRefusedWhileAnyOtherRecordCarriesIt) {
  enum Event { None, FirstLost, FirstForgotten };
  // Each step builds on the names left by those before it, so rows cannot be reordered. A refusal
  // empties the asker's name: peer 1 holds "bob", is refused "Bob" and ends nameless, which frees
  // "bob" for peer 2 and then makes peer 2's request for an empty name a duplicate.
  const struct {
    const char* what;
    Event before;
    int peer;
    const char* name;
    uint8_t result;
  } steps[] = {
      {"a free name", None, 0, "Bob", kStatusAccepted},
      {"taken by a connected user", None, 1, "Bob", kStatusRefused},
      {"names differ in case", None, 1, "bob", kStatusAccepted},
      {"the asker's own name again", None, 0, "Bob", kStatusAccepted},
      {"the server's own name", None, 2, "ZORServer", kStatusRefused},
      {"nameless, and no other record is", None, 2, "", kStatusAccepted},
      {"taken by a lost user kept for a reconnect", FirstLost, 2, "Bob", kStatusRefused},
      {"a refusal takes the old name away", None, 1, "Bob", kStatusRefused},
      {"so the old name is free", None, 2, "bob", kStatusAccepted},
      {"nameless, like the refused one", None, 2, "", kStatusRefused},
      {"free once its carrier is forgotten", FirstForgotten, 2, "Bob", kStatusAccepted},
  };
  const int peers[] = {addPeer("10.0.0.4"), addPeer("10.0.0.5"), addPeer("10.0.0.6")};
  const uint32_t firstId = userOf(peers[0]).id;
  bool firstConnected = true;
  for (const auto& step : steps) {
    if (step.before == FirstLost) {
      net_.removeConnection(peers[0]);
      firstConnected = false;
      lobbyPass();
    } else if (step.before == FirstForgotten) {
      clock_.advance(ServerManager::kReconnectGraceMs + 1);
      lobbyPass();
      ASSERT_EQ(server_.findUser(firstId), nullptr) << step.what;
    }
    // Empties old output so that replies[0] answers this step's request. Peer 0 is skipped once
    // its connection is gone.
    for (int index = firstConnected ? 0 : 1; index < 3; ++index) takeOutput(peers[index]);
    const int peer = peers[step.peer];
    feed(peer, frameBytes(MsgSetName, Payload().str(step.name).bytes()));
    lobbyPass();
    const auto replies = takeOutput(peer);
    ASSERT_FALSE(replies.empty()) << step.what;
    EXPECT_EQ(replies[0].type, MsgSetName) << step.what;
    EXPECT_EQ(replies[0].payload, Bytes{step.result}) << step.what;
    EXPECT_EQ(userOf(peer).name, step.result == kStatusAccepted ? step.name : "") << step.what;
  }
}

}  // namespace
