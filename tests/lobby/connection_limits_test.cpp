// Time limits on connections, in fake time through real loopback clients:
// a client that does not name itself, a frame that never finishes, and the
// slot of a long-silent or long-idle client given to a newcomer on a full
// server.
#include <memory>

#include "common/frame.h"
#include "lobby_server_fixture.h"

namespace {

constexpr int64_t kSecondMs = 1000;

class ConnectionLimitsTest : public LobbyServerTest {
 protected:
  void SetUp() override {
    LobbyServerTest::SetUp();
    // The limits read the network manager's clock; lobby times the timer's.
    net_.useClock(clock_);
  }

  void setLimits(int64_t nameTimeoutSeconds, int64_t frameTimeoutSeconds) {
    server_.settings.limits.nameTimeoutSeconds = nameTimeoutSeconds;
    server_.settings.limits.frameTimeoutSeconds = frameTimeoutSeconds;
    server_.applySettings();
  }

  // A client from address that the lobby has made a user for.
  TestClient& connect(const std::string& address) {
    clients_.push_back(std::make_unique<TestClient>(address));
    TestClient& client = *clients_.back();
    EXPECT_TRUE(client.connect(net_.listenPort())) << address;
    EXPECT_TRUE(passUntil([&] { return server_.findUser(client.id()) != nullptr; })) << address;
    return client;
  }
  // A client that asks for name and waits for the answer (1 or 2).
  TestClient& connectAsking(const std::string& address, const std::string& name) {
    TestClient& client = connect(address);
    ask(client, name);
    return client;
  }
  void ask(TestClient& client, const std::string& name) {
    EXPECT_TRUE(client.sendFrame(MsgSetName, Payload().str(name).bytes()));
    // Notices may come first ("... joined").
    EXPECT_TRUE(passUntil([&] {
      const std::optional<ReceivedFrame> frame = client.receiveFrame(1);
      return frame.has_value() && frame->type == MsgSetName;
    })) << name;
  }

  // Whether the server still holds the client's connection open.
  bool served(const TestClient& client) {
    const User* user = server_.findUser(client.id());
    return user != nullptr && user->connected;
  }
  // The server-side input of the client's connection, once it holds bytes
  // unread (the receive has happened; the lobby cuts nothing incomplete).
  bool inputHolds(const TestClient& client, size_t bytes) {
    return passUntil([&] {
      const User* user = server_.findUser(client.id());
      const Connection* record = user == nullptr ? nullptr : net_.findConnection(user->socket);
      return record != nullptr && !record->closed && record->input.unreadSize() == bytes;
    });
  }
  void passes(int count) {
    bool framesPending = false;
    for (int pass = 0; pass < count; ++pass) ASSERT_TRUE(server_.runPass(framesPending));
  }

  std::vector<std::unique_ptr<TestClient>> clients_;
};

// Only an accepted name counts; a named user may then stay quiet for ever,
// even when a later name of its own is refused.
TEST_F(ConnectionLimitsTest, ClientWithoutANameIsClosedAfterTheNameTimeout) {
  setLimits(60, 0);
  const Bytes listGames = frameBytes(MsgListGames);
  struct Case {
    const char* address;
    const char* what;
    bool closed;
  };
  const Case cases[] = {
      {"127.0.3.2", "never sends a byte", true},
      {"127.0.3.3", "sends half a header", true},
      {"127.0.3.4", "sends frames, but no name", true},
      {"127.0.3.5", "asks for a name that is taken", true},
      {"127.0.3.6", "is named", false},
      {"127.0.3.7", "is named, then refused another name", false},
  };
  TestClient& silent = connect(cases[0].address);
  TestClient& halfHeader = connect(cases[1].address);
  ASSERT_TRUE(halfHeader.send(Bytes{0x05, 0x00}));
  TestClient& talker = connect(cases[2].address);
  ASSERT_TRUE(talker.send(listGames));
  connectAsking(cases[3].address, "ZORServer");
  connectAsking(cases[4].address, "Ann");
  TestClient& renamed = connectAsking(cases[5].address, "Bob");
  ask(renamed, "Ann");
  ASSERT_EQ(server_.findUser(renamed.id())->name, "");

  clock_.advance(60 * kSecondMs);
  passes(3);
  for (const Case& c : cases) EXPECT_TRUE(served(*clients_[&c - cases])) << c.what << ", at the limit";
  clock_.advance(1);
  passes(3);
  for (const Case& c : cases) {
    TestClient& client = *clients_[&c - cases];
    EXPECT_EQ(served(client), !c.closed) << c.what;
    EXPECT_EQ(c.closed, client.waitClosed(c.closed ? 3000 : 100)) << c.what;
    EXPECT_EQ(countInLog(std::string("Connection from ") + c.address + " closed: no name after 60 s"),
              c.closed ? 1 : 0)
        << c.what;
    // Closed the usual way: the lost user is kept for a reconnect.
    EXPECT_EQ(countInLog(std::string("<") + c.address + "> lost connection"), c.closed ? 1 : 0) << c.what;
    EXPECT_NE(server_.findUser(client.id()), nullptr) << c.what;
  }
  EXPECT_FALSE(served(silent));

  clock_.advance(10 * 3600 * kSecondMs);
  passes(3);
  EXPECT_TRUE(served(*clients_[4])) << "a named user waits in the lobby as long as it likes";
  EXPECT_TRUE(served(renamed));
  EXPECT_EQ(countInLog("closed: no name"), 4);
}

// The clock of a frame runs from its first bytes, so a dribbler is closed
// however steadily it sends; a frame that completes stops it, and the
// bytes after a complete frame start a clock of their own.
TEST_F(ConnectionLimitsTest, FrameStillIncompleteAfterTheFrameTimeoutClosesItsConnection) {
  setLimits(0, 30);
  const Bytes chat = frameBytes(MsgChat, textBytes("hello there, lobby"));  // 21 bytes
  const auto part = [&](size_t from, size_t to) { return Bytes(chat.begin() + from, chat.begin() + to); };
  TestClient& halfHeader = connectAsking("127.0.5.2", "Half");
  TestClient& dribbler = connectAsking("127.0.5.3", "Drip");
  TestClient& late = connectAsking("127.0.5.4", "Late");
  TestClient& next = connectAsking("127.0.5.5", "Next");

  ASSERT_TRUE(halfHeader.send(part(0, 2)));
  ASSERT_TRUE(dribbler.send(part(0, 1)));
  ASSERT_TRUE(late.send(part(0, 10)));
  ASSERT_TRUE(next.send(part(0, 10)));
  ASSERT_TRUE(inputHolds(halfHeader, 2) && inputHolds(dribbler, 1) && inputHolds(late, 10) && inputHolds(next, 10));
  for (size_t sent = 1; sent <= 5; ++sent) {  // one byte each 5 s, up to 25 s
    clock_.advance(5 * kSecondMs);
    ASSERT_TRUE(dribbler.send(part(sent, sent + 1)));
    ASSERT_TRUE(inputHolds(dribbler, sent + 1));
    if (sent == 4) {  // at 20 s: the rest of one frame and the start of another
      Bytes rest = part(10, chat.size());
      rest.insert(rest.end(), chat.begin(), chat.begin() + 2);
      ASSERT_TRUE(next.send(rest));
      ASSERT_TRUE(inputHolds(next, 2));
    }
  }
  clock_.advance(4 * kSecondMs);  // 29 s
  ASSERT_TRUE(late.send(part(10, chat.size())));
  ASSERT_TRUE(inputHolds(late, 0));

  clock_.advance(1 * kSecondMs);
  passes(3);
  EXPECT_EQ(countInLog("closed: frame incomplete"), 0) << "at the limit";
  clock_.advance(1);
  passes(3);
  EXPECT_FALSE(served(halfHeader));
  EXPECT_FALSE(served(dribbler));
  EXPECT_TRUE(served(late));
  EXPECT_TRUE(served(next));
  EXPECT_EQ(countInLog("Connection from 127.0.5.2 closed: frame incomplete after 30 s"), 1);
  EXPECT_EQ(countInLog("Connection from 127.0.5.3 closed: frame incomplete after 30 s"), 1);
  EXPECT_EQ(countInLog("User Drip<127.0.5.3> lost connection"), 1);

  clock_.advance(20 * kSecondMs - 1);  // 30 s after the second frame began
  passes(3);
  EXPECT_TRUE(served(next));
  clock_.advance(1);
  passes(3);
  EXPECT_FALSE(served(next));
  EXPECT_TRUE(served(late));
  EXPECT_EQ(countInLog("closed: frame incomplete"), 3);
}

// A full server (the listener and 3 clients) admits a newcomer in place of
// the client that has waited longest without a name, once that one has
// waited more than kSlotTakeoverAfterMs; named clients keep their slots.
TEST_F(ConnectionLimitsTest, NewcomerTakesTheSlotOfTheLongestSilentClient) {
  net_.setMaxConnections(4);
  TestClient& first = connect("127.0.4.2");
  connectAsking("127.0.4.3", "Named");
  clock_.advance(1 * kSecondMs);
  TestClient& second = connect("127.0.4.4");
  clock_.advance(NetManager::kSlotTakeoverAfterMs - 1 * kSecondMs);

  // Each newcomer, in this order: whether it gets in, and whom it displaces.
  struct Case {
    const char* address;
    int64_t advanceMs;
    bool admitted;
    const char* displaced;
  };
  const Case cases[] = {
      {"127.0.4.9", 0, false, nullptr},         // the first has waited exactly 5 s
      {"127.0.4.4", 1, false, nullptr},         // its address is present: displaces nobody
      {"127.0.4.10", 0, true, "127.0.4.2"},     // the first waited 5.001 s
      {"127.0.4.11", 0, false, nullptr},        // the second has waited 4.001 s
      {"127.0.4.12", 1 * kSecondMs, true, "127.0.4.4"},
      {"127.0.4.13", 1 * kSecondMs, false, nullptr},  // newcomers waited 2 s and 1 s
  };
  int refusals = 0;
  for (const Case& c : cases) {
    clock_.advance(c.advanceMs);
    TestClient& newcomer = *clients_.emplace_back(std::make_unique<TestClient>(c.address));
    ASSERT_TRUE(newcomer.connect(net_.listenPort()));
    const auto decisions = [&] {
      return countInLog("Can not accept any more connections") + countInLog("slot given to");
    };
    ASSERT_TRUE(passUntil([&] { return decisions() > refusals; })) << c.address;
    refusals = decisions();
    EXPECT_EQ(!c.admitted, newcomer.waitClosed(c.admitted ? 100 : 3000)) << c.address;
    if (c.displaced == nullptr) continue;
    EXPECT_EQ(countInLog(std::string("Connection from ") + c.displaced + " closed: no name after 5 s, slot given to " +
                         c.address),
              1);
    ASSERT_TRUE(passUntil([&] { return countInLog(std::string("New user ") + c.address) == 1; }));
    EXPECT_EQ(countInLog(std::string("User <") + c.displaced + "> lost connection"), 1);
  }
  EXPECT_FALSE(served(first));
  EXPECT_FALSE(served(second));
  EXPECT_TRUE(served(*clients_[1])) << "the named client";
  EXPECT_EQ(countInLog("slot given to"), 2);
  EXPECT_EQ(net_.connectionCount(), 4) << "the listener, the named client and two newcomers";
}

// A full server (the listener and 3 named users) admits a newcomer in place
// of the named user idle longest, once that one has done nothing for more
// than IdleSlotSeconds: a request (here the game-time echo) restarts the
// clock, a new name or a frame of an unknown type does not. Newcomers name
// themselves once in and are idle from then on.
TEST_F(ConnectionLimitsTest, NewcomerTakesTheSlotOfTheNamedUserIdleLongest) {
  net_.setMaxConnections(4);
  TestClient& asker = connectAsking("127.0.7.2", "Ann");
  clock_.advance(1 * kSecondMs);
  TestClient& renamer = connectAsking("127.0.7.3", "Bob");
  clock_.advance(1 * kSecondMs);
  TestClient& stranger = connectAsking("127.0.7.4", "Cid");
  clock_.advance(98 * kSecondMs);  // 100 s after Ann's name
  ASSERT_TRUE(asker.sendFrame(MsgGameTime));
  ASSERT_TRUE(passUntil([&] {
    const std::optional<ReceivedFrame> frame = asker.receiveFrame(1);
    return frame.has_value() && frame->type == MsgGameTime;
  }));
  ask(renamer, "Bert");
  ASSERT_TRUE(stranger.send(frameBytes(2)));
  ASSERT_TRUE(passUntil([&] { return countInLog("send an unknown packet") == 1; }));
  clock_.advance(501 * kSecondMs);  // Bob's name was 600 s ago

  struct Case {
    const char* address;
    int64_t advanceMs;
    bool admitted;
    const char* displaced;  // and the line that says so
  };
  const Case cases[] = {
      {"127.0.7.10", 0, false, nullptr},  // Bob has done nothing for exactly 600 s
      {"127.0.7.11", 1, true, "Connection from 127.0.7.3 closed: idle for 600 s, slot given to 127.0.7.11"},
      {"127.0.7.12", 0, false, nullptr},  // Cid: 599.001 s
      {"127.0.7.13", 1 * kSecondMs, true, "Connection from 127.0.7.4 closed: idle for 600 s, slot given to 127.0.7.13"},
      {"127.0.7.14", 97 * kSecondMs, false, nullptr},  // Ann's request was 599.001 s ago
      {"127.0.7.15", 1 * kSecondMs, true, "Connection from 127.0.7.2 closed: idle for 600 s, slot given to 127.0.7.15"},
      {"127.0.7.16", 0, false, nullptr},  // the newcomers have been idle for 99 s at most
  };
  int decisions = 0;
  const auto decided = [&] { return countInLog("Can not accept any more connections") + countInLog("slot given to"); };
  for (const Case& c : cases) {
    clock_.advance(c.advanceMs);
    TestClient& newcomer = *clients_.emplace_back(std::make_unique<TestClient>(c.address));
    ASSERT_TRUE(newcomer.connect(net_.listenPort()));
    ASSERT_TRUE(passUntil([&] { return decided() > decisions; })) << c.address;
    decisions = decided();
    EXPECT_EQ(!c.admitted, newcomer.waitClosed(c.admitted ? 100 : 3000)) << c.address;
    if (!c.admitted) continue;
    EXPECT_EQ(countInLog(c.displaced), 1) << c.address;
    ASSERT_TRUE(passUntil([&] { return server_.findUser(newcomer.id()) != nullptr; }));
    ask(newcomer, c.address);
  }
  EXPECT_EQ(countInLog("User Bert<127.0.7.3> lost connection"), 1) << "a displaced user is lost as usual";
  EXPECT_EQ(countInLog("User Cid<127.0.7.4> lost connection"), 1);
  EXPECT_EQ(countInLog("User Ann<127.0.7.2> lost connection"), 1);
  EXPECT_EQ(net_.counters().idleSlotsGiven, 3u);
  EXPECT_EQ(net_.connectionCount(), 4) << "the listener and three newcomers";
}

TEST_F(ConnectionLimitsTest, NoIdleSlotSecondsKeepsEveryNamedUser) {
  server_.settings.limits.idleSlotSeconds = 0;
  server_.applySettings();
  net_.setMaxConnections(2);
  TestClient& named = connectAsking("127.0.8.2", "Ann");
  clock_.advance(10 * 3600 * kSecondMs);
  TestClient newcomer("127.0.8.3");
  ASSERT_TRUE(newcomer.connect(net_.listenPort()));
  ASSERT_TRUE(passUntil([&] { return countInLog("Can not accept any more connections") == 1; }));
  EXPECT_TRUE(newcomer.waitClosed());
  EXPECT_TRUE(served(named));
  EXPECT_EQ(countInLog("closed:"), 0);
}

TEST_F(ConnectionLimitsTest, NoNameTimeoutMeansNoneIsClosedOrDisplaced) {
  setLimits(0, 0);
  net_.setMaxConnections(2);
  TestClient& silent = connect("127.0.6.2");
  TestClient newcomer("127.0.6.3");
  clock_.advance(3600 * kSecondMs);
  ASSERT_TRUE(newcomer.connect(net_.listenPort()));
  ASSERT_TRUE(passUntil([&] { return countInLog("Can not accept any more connections") == 1; }));
  ASSERT_TRUE(silent.send(Bytes{0x05}));
  ASSERT_TRUE(inputHolds(silent, 1));
  clock_.advance(3600 * kSecondMs);
  passes(3);
  EXPECT_TRUE(served(silent));
  EXPECT_EQ(countInLog("closed:"), 0);
}

}  // namespace
