// The server's figures: real loopback clients connect, name themselves,
// talk, make a game and go, and the snapshot counts what happened.
#include "common/frame.h"
#include "lobby_server_fixture.h"

namespace {

using StatsTest = LobbyServerTest;

// Drives the server over loopback sockets and compares snapshots from stats() with the events that
// should have moved its counters. The three snapshots are separate values, so a later one can be
// held against an earlier one. What a client sends shows up only after the server has made passes,
// which is why passUntil stands between an action and the snapshot that counts it.
TEST_F(StatsTest, SnapshotCountsUsersGamesFramesAndBytes) {
  const ServerStats empty = server_.stats();
  EXPECT_EQ(empty.connections, 0);
  EXPECT_EQ(empty.usersConnected + empty.usersLost + empty.games, 0u);

  TestClient alice("127.0.0.2");
  TestClient bob("127.0.0.3");
  connectNamed(alice, "Alice");
  connectNamed(bob, "Bob");
  ASSERT_TRUE(alice.sendFrame(MsgChat, textBytes("hi")));
  ASSERT_TRUE(bob.sendFrame(MsgCreateGame,
                            Payload().i32(4).i32(1).i32(0).u32(0).str("Duel").str("").i32(0).u8(1).str("b").bytes()));
  ASSERT_TRUE(passUntil([&] { return server_.stats().games == 1; }));
  // A second connection from Bob's address is refused at accept.
  TestClient again("127.0.0.3");
  ASSERT_TRUE(again.connect(net_.listenPort()));
  ASSERT_TRUE(passUntil([&] { return server_.stats().net.connectionsRefused == 1; }));

  const ServerStats busy = server_.stats();
  // The refused third client counts in neither figure: open and accepted connections both stay at
  // 2.
  EXPECT_EQ(busy.connections, 2);
  EXPECT_EQ(busy.usersConnected, 2u);
  EXPECT_EQ(busy.net.connectionsAccepted, 2u);
  EXPECT_EQ(busy.lobby.framesByType[MsgSetName], 2u);
  EXPECT_EQ(busy.lobby.framesByType[MsgChat], 1u);
  EXPECT_EQ(busy.lobby.framesByType[MsgCreateGame], 1u);
  // Two names, one chat and one create: 2 + 1 + 1 = 4.
  EXPECT_EQ(busy.lobby.framesReceived(), 4u);
  EXPECT_GT(busy.net.bytesReceived, 0u);
  EXPECT_GT(busy.net.deliveries, 0u);
  EXPECT_GT(busy.net.bytesSent, 0u);

  alice.reset();
  ASSERT_TRUE(passUntil([&] { return server_.stats().usersLost == 1; }));
  const ServerStats after = server_.stats();
  // Losing Alice moves her from the connected count to the lost one.
  EXPECT_EQ(after.usersConnected, 1u);
  EXPECT_EQ(after.connections, 1);
  EXPECT_GE(after.net.bytesSent, busy.net.bytesSent);
  EXPECT_FALSE(after.registered) << "a LAN server has no registration";
}

}  // namespace
