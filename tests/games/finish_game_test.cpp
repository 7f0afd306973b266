// Leaving and finishing games, and delivery: members who are gone, names
// that try to forge log lines, and payloads too long for a frame.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/frame.h"
#include "lobby_fixture.h"
#include "report/report_manager.h"

namespace {

using FinishGameTest = LobbyFixture;

// Names come back in the order players is walked, with repeats kept: an owner with two players in
// the room appears twice, which lets a test count how often someone was put back.
std::vector<std::string> chatPlayerNamesOf(const Game& chat, uint32_t owner) {
  std::vector<std::string> names;
  for (const auto& [slot, player] : chat.players) {
    if (player.owner == owner) names.push_back(player.name);
  }
  return names;
}

// Alice's single player takes slot 0, so bob's two players hold slots 1 and 2. His one leave
// therefore has to produce two notices, one for each slot.
TEST_F(FinishGameTest, MemberLeavingIsAnnouncedPerSlotToEveryMemberItselfIncluded) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  createGame(alice, "Race", {"x"});
  joinGame(bob, alice.id, {"y", "z"});

  // The first argument is the game's id, which is its creator's user id; the second is the user
  // who leaves.
  EXPECT_TRUE(lobby_.leaveGame(alice.id, bob.id));
  // A notice carries the slot as four bytes, lowest byte first, so slot 2 travels as 02 00 00 00.
  const std::vector<std::string> notices = {frameText(MsgPlayerLeft, hex("01 00 00 00")),
                                            frameText(MsgPlayerLeft, hex("02 00 00 00"))};
  EXPECT_EQ(received(alice), notices);
  EXPECT_EQ(received(bob), notices);
  const Game& game = lobby_.games.at(alice.id);
  // Both slots go back to the queue in ascending order, ready for the next player who joins.
  EXPECT_EQ(game.freeSlots, (std::deque<int32_t>{1, 2}));
  EXPECT_EQ(game.members, std::vector<uint32_t>{alice.id});
  EXPECT_EQ(bob.currentGame, alice.id) << "leaving does not return to General_chat";
  EXPECT_EQ(countLines("srv   User 127.0.0.3 exited game alice:Race"), 1);

  // The game still exists here but bob is no longer in it: the call returns false and logs a
  // warning, and he gets no frame.
  EXPECT_FALSE(lobby_.leaveGame(alice.id, bob.id));
  EXPECT_EQ(countLines("srv w User 127.0.0.3 was not found in the game alice:Race"), 1);
  EXPECT_TRUE(received(bob).empty());

  EXPECT_FALSE(lobby_.leaveGame(0x09000009, bob.id));
  EXPECT_EQ(received(bob), std::vector<std::string>{frameText(MsgPlayerLeft, hex("02"))});
  EXPECT_EQ(countLines("srv w Bad game 9.0.0.9 to be finished"), 1);
}

// The work is done per player, not per member: bob's two players bring him two MsgLeaveGame frames
// and two entries in General_chat. Those entries carry his user name, not the names "y" and "z"
// his players had in the game.
TEST_F(FinishGameTest, FinishReturnsEveryOwnerToGeneralChatOncePerPlayer) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  createGame(alice, "Race", {"x"});
  joinGame(bob, alice.id, {"y", "z"});

  EXPECT_TRUE(lobby_.finishGame(alice.id));
  EXPECT_EQ(received(alice), std::vector<std::string>{frameText(MsgLeaveGame)});
  EXPECT_EQ(received(bob), (std::vector<std::string>{frameText(MsgLeaveGame), frameText(MsgLeaveGame)}));
  EXPECT_EQ(lobby_.games.count(alice.id), 0u);
  const Game& chat = lobby_.games.at(kGeneralChatId);
  EXPECT_EQ(chatPlayerNamesOf(chat, alice.id), std::vector<std::string>{"alice"});
  EXPECT_EQ(chatPlayerNamesOf(chat, bob.id), (std::vector<std::string>{"bob", "bob"}));
  EXPECT_EQ(alice.currentGame, kGeneralChatId);
  EXPECT_EQ(bob.currentGame, kGeneralChatId);
  EXPECT_EQ(countLines("srv   Game alice:Race finished"), 1);

  // The first call removed the game, so a second one takes the refusal path: false, a warning, and
  // a MsgLeaveGame whose payload is the byte 02, where a real finish sends an empty payload.
  EXPECT_FALSE(lobby_.finishGame(alice.id));
  EXPECT_EQ(received(alice), std::vector<std::string>{frameText(MsgLeaveGame, hex("02"))});
  EXPECT_EQ(countLines("srv w Bad game 127.0.0.2 to be finished"), 1);
}

// The game ends when its member list runs empty, not when its creator goes. Bob still gets the
// notice for his own slot, but no MsgLeaveGame follows, as nobody is left in the game when it
// finishes.
TEST_F(FinishGameTest, LastMemberLeavingFinishesTheGameWithoutNotices) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  createGame(alice, "Race", {"x"});
  joinGame(bob, alice.id, {"y"});

  // Alice's leave keeps the game alive under her id because bob is still in it; the next leave
  // looks it up by that same id.
  EXPECT_TRUE(lobby_.leaveGame(alice.id, alice.id));  // as when the creator is forgotten
  EXPECT_EQ(received(bob), std::vector<std::string>{frameText(MsgPlayerLeft, hex("00 00 00 00"))});
  EXPECT_TRUE(lobby_.leaveGame(alice.id, bob.id));
  EXPECT_EQ(received(bob), std::vector<std::string>{frameText(MsgPlayerLeft, hex("01 00 00 00"))});
  EXPECT_EQ(lobby_.games.count(alice.id), 0u);

  // The order of the two log lines matters: the exit has to come directly before the finish it
  // causes. Both asserts must hold before the iterator behind the match is read.
  const std::vector<std::string> lines = logLines();
  const auto exited = std::find(lines.begin(), lines.end(), "srv   User 127.0.0.3 exited game alice:Race");
  ASSERT_NE(exited, lines.end());
  ASSERT_NE(exited + 1, lines.end());
  EXPECT_EQ(*(exited + 1), "srv   Game alice:Race finished");
}

// The room loses bob as a member, yet neither he nor alice hears of it, unlike a leave from a
// created game, which is announced slot by slot.
TEST_F(FinishGameTest, LeavingGeneralChatSendsNoNotice) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  EXPECT_TRUE(lobby_.leaveGame(kGeneralChatId, bob.id));
  EXPECT_TRUE(received(alice).empty());
  EXPECT_TRUE(received(bob).empty());
  EXPECT_FALSE(lobby_.games.at(kGeneralChatId).isMember(bob.id));
}

// A member without a user record (forgotten while its players were still
// in a game other than its current one) is not connected: delivery skips
// it and never makes a record for it.
TEST_F(FinishGameTest, MemberWithoutAUserRecordGetsNothingAndNoRecord) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  User& carol = connect(4, "carol");
  createGame(alice, "Race", {"x"});
  joinGame(bob, alice.id, {"y"});
  joinGame(carol, alice.id, {"z"});
  // The id is copied because the next line erases the record that bob refers to; the reference is
  // not used after that.
  const uint32_t bobId = bob.id;
  lobby_.users.erase(bobId);
  // Counted after the erase, so a lookup that quietly creates a record for the missing id shows up
  // as one user too many.
  const size_t userCount = lobby_.users.size();
  const Game& game = lobby_.games.at(alice.id);

  // request only places the frame in currentFrame. startGame sends it once, and relayLater passes
  // the same frame on again to everyone but alice, which is why carol ends up with two start
  // frames and alice with one.
  request(alice, MsgStartGame);
  lobby_.startGame(alice);
  lobby_.relayLater(game, alice.id, lobby_.currentFrame);
  lobby_.flushRelays();
  // Here the user without a record is the one the announcement is meant for, not just one member
  // among several.
  lobby_.announcePlayers(game, alice.id, bobId);
  EXPECT_EQ(lobby_.users.size(), userCount);
  EXPECT_EQ(received(carol), (std::vector<std::string>{frameText(MsgStartGame), frameText(MsgStartGame)}));

  EXPECT_TRUE(lobby_.leaveGame(alice.id, carol.id));
  EXPECT_EQ(received(carol), std::vector<std::string>{frameText(MsgPlayerLeft, hex("02 00 00 00"))});
  EXPECT_EQ(lobby_.users.size(), userCount);

  // Bob's player is still in the game at this point, so finishing has to pass over an owner
  // without a record: he gets neither a new record nor a place in General_chat. Alice's frames
  // were not read before, so the list below also shows their order.
  EXPECT_TRUE(lobby_.finishGame(alice.id));
  EXPECT_EQ(received(alice), (std::vector<std::string>{frameText(MsgStartGame),
                                                       frameText(MsgPlayerLeft, hex("02 00 00 00")),
                                                       frameText(MsgLeaveGame)}));
  EXPECT_EQ(lobby_.users.count(bobId), 0u);
  EXPECT_TRUE(chatPlayerNamesOf(lobby_.games.at(kGeneralChatId), bobId).empty());
  EXPECT_EQ(lobby_.users.size(), userCount);
}

// Control bytes in names and titles are written to the log as a backslash, an x and two hex
// digits, while the stored name and the frames sent to clients keep the raw bytes.
TEST_F(FinishGameTest, ClientChosenTextCannotForgeALogLine) {
  // Written raw, the line feed would end the log line, and the rest of the name would look like an
  // entry of its own.
  const std::string name = "eve\n00:00:00 srv   forged";
  User& eve = connect(2, name);
  User& bob = connect(3, "b\rob");
  createGame(eve, "T\x1b[2J", {"x"});
  joinGame(bob, eve.id, {"y"});
  lobby_.finishGame(eve.id);

  // The doubled backslashes stand for single ones: the log is to hold the four characters \x0a
  // where the name has one line feed byte.
  const std::string escapedGame = "eve\\x0a00:00:00 srv   forged:T\\x1b[2J";
  EXPECT_EQ(countLines("srv   New game was created " + escapedGame + " by eve\\x0a00:00:00 srv   forged<127.0.0.2>"), 1);
  EXPECT_EQ(countLines("srv   " + escapedGame + " got a new player b\\x0dob"), 1);
  EXPECT_EQ(countLines("srv   Game " + escapedGame + " finished"), 1);
  // Lines may still be buffered, so they are flushed before the file is opened. The search runs
  // over the file's raw bytes, which also shows a stray carriage return or escape byte.
  flushLogFile();
  std::ifstream file(folder_ / "zorserver.log", std::ios::binary);
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_EQ(log.str().find("\n00:00:00 srv   forged"), std::string::npos);
  EXPECT_EQ(log.str().find_first_of("\r\x1b"), std::string::npos);

  // Frames and records keep the bytes as they came.
  EXPECT_EQ(eve.name, name);
  User& carol = connect(4, "carol");
  createGame(eve, "T\n", {"x"});
  request(carol, MsgListGames);
  lobby_.listGames(carol);
  Payload block;
  // The fixture's create payload names a different creator id and "someone" as the creator's name.
  // The listing has to show eve's real id and stored name instead, so neither is taken from the
  // client.
  block.i32(8).i32(1).i32(0).u32(eve.id).str("T\n").str(name).i32(0);
  EXPECT_EQ(received(carol), std::vector<std::string>{frameText(MsgListGames, block.bytes())});
}

TEST_F(FinishGameTest, PayloadTooLongForAFrameIsDroppedWithAWarning) {
  User& alice = connect(2, "alice");
  struct Case {
    // The cases sit on both sides of the limit of 65532, and 70000 goes past 16 bits: a length cut
    // to 16 bits would read 70000 - 65536 = 4464 and pass for a valid short frame.
    size_t length;
    bool sent;
  } cases[] = {{kMaxPayloadBytes, true}, {kMaxPayloadBytes + 1, false}, {70000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes");
    const Bytes payload(c.length, 0x5a);
    lobby_.sendToUser(alice, MsgChat, payload.data(), payload.size());
    flush();
    const auto frame = client(alice).receiveFrame(200);
    EXPECT_EQ(frame.has_value(), c.sent);
    if (frame) {
      EXPECT_EQ(frame->type, MsgChat);
      EXPECT_EQ(frame->payload, payload);
    }
    // The warning is expected exactly once for a dropped payload and not at all for one that was
    // sent; the length in its text keeps the cases apart.
    EXPECT_EQ(countLines("srv w Frame of type 1 for alice<127.0.0.2> dropped: payload of " +
                         std::to_string(c.length) + " bytes is longer than 65532"),
              c.sent ? 0 : 1);
  }
  EXPECT_TRUE(received(alice).empty()) << "no wrapped length reached the client";
}

}  // namespace
