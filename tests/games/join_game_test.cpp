// Joining a game: new players and their notices, refusals, and a user who
// comes back to a game it still has players in.
#include <gtest/gtest.h>

#include "common/frame.h"
#include "games/game_blocks.h"
#include "lobby_fixture.h"

namespace {

using JoinGameTest = LobbyFixture;

// Yields "p0", "p1" and so on; a count of 0 gives an empty list.
std::vector<std::string> localNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("p" + std::to_string(i));
  return names;
}

// The slot byte of each MsgPlayerInfo among frames, in order.
std::vector<int> announcedSlots(const std::vector<ReceivedFrame>& frames) {
  std::vector<int> slots;
  for (const ReceivedFrame& frame : frames) {
    // The check for an empty payload comes before payload[0] is read, so a malformed notice is
    // left out and shows as a missing slot in the caller's comparison.
    if (frame.type == MsgPlayerInfo && !frame.payload.empty()) slots.push_back(frame.payload[0]);
  }
  return slots;
}

// alice's game "Race" (capacity 8, param1 1) as a join answer shows it.
const std::string kRaceBlock =
    "08 00 00 00 01 00 00 00 00 00 00 00 7f 00 00 02 04 52 61 63 65 05 61 6c 69 63 65 00 00 00 00";

TEST_F(JoinGameTest, NewPlayersAreAnnouncedToEverySideInOrder) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  // The creator's own player "x" takes slot 0, so the joiner's players start at slot 1.
  createGame(alice, "Race", {"x"});

  request(bob, MsgJoinGame, joinPayload(alice.id, {"y", "z"}));
  EXPECT_TRUE(lobby_.joinGame(bob, false));

  // The answer must come first, then the players in slot order, the one already there included. A
  // notice holds the slot, a length-prefixed "user:player" name and a last byte that is 1 for the
  // receiver's own players and 0 for others.
  EXPECT_EQ(received(bob), (std::vector<std::string>{
                               frameText(MsgJoinGame, hex("01 " + kRaceBlock)),
                               frameText(MsgPlayerInfo, hex("00 07 61 6c 69 63 65 3a 78 00")),
                               frameText(MsgPlayerInfo, hex("01 05 62 6f 62 3a 79 01")),
                               frameText(MsgPlayerInfo, hex("02 05 62 6f 62 3a 7a 01")),
                           }));
  // The side already in the game hears only of the new players. Their last byte is 0 here, where
  // bob's copies have 1.
  EXPECT_EQ(received(alice), (std::vector<std::string>{
                                 frameText(MsgPlayerInfo, hex("01 05 62 6f 62 3a 79 00")),
                                 frameText(MsgPlayerInfo, hex("02 05 62 6f 62 3a 7a 00")),
                             }));
  const Game& game = lobby_.games.at(alice.id);
  EXPECT_EQ(game.members, (std::vector<uint32_t>{alice.id, bob.id}));
  EXPECT_EQ(game.players.at(2).owner, bob.id);
  EXPECT_EQ(bob.currentGame, alice.id);
  // A successful join moves the user: bob gets the new currentGame and leaves General_chat's
  // members too.
  EXPECT_FALSE(lobby_.games.at(kGeneralChatId).isMember(bob.id));
  EXPECT_EQ(countLines("srv   alice:Race got a new player bob"), 1);
}

TEST_F(JoinGameTest, PlayerNameOf300BytesIsAnnouncedWithLengthByte44) {
  User& alice = connect(2, "alice");
  // The announced name is user, colon and player: 255 + 1 + 44 = 300 characters. 300 - 256 = 44,
  // or 2c in hex, so only the first 44 are sent, and all of them come from the user name.
  User& bob = connect(3, std::string(255, 'n'));
  createGame(alice, "Race", {"x"});
  request(bob, MsgJoinGame, joinPayload(alice.id, {std::string(44, 'p')}));
  EXPECT_TRUE(lobby_.joinGame(bob, false));

  const std::string expected = "01 2c " + hexText(Bytes(44, 'n')) + " 01";
  const std::vector<std::string> frames = received(bob);
  // The join answer, alice's player in slot 0 and bob's own in slot 1. The check must stop the
  // test on failure, because frames[2] is used next.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2], frameText(MsgPlayerInfo, hex(expected)));
  EXPECT_EQ(lobby_.games.at(alice.id).players.at(1).name.size(), 300u) << "the record keeps the whole name";
}

TEST_F(JoinGameTest, RefusedJoinLeavesTheUserInGeneralChat) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  // A capacity of 1 is used up by alice's own player, which makes the game full for the second
  // case.
  createGame(alice, "Race", {"x"}, 1);
  // An unknown and a full game both answer with status 02, and only the log line tells them apart.
  // A request without players gets no reply at all.
  struct Case {
    const char* name;
    Bytes payload;
    std::vector<std::string> reply;
    std::string line;
  } cases[] = {
      {"unknown game", joinPayload(0x09000009, {"y"}), {frameText(MsgJoinGame, hex("02"))},
       "srv w Bad game id for joining of 127.0.0.3"},
      {"full game", joinPayload(alice.id, {"y"}), {frameText(MsgJoinGame, hex("02"))},
       "srv w alice:Race is already full; bob was refused"},
      {"no players", joinPayload(alice.id, {}), {}, "srv w Bad join game packet size from 127.0.0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    request(bob, MsgJoinGame, c.payload);
    EXPECT_FALSE(lobby_.joinGame(bob, false));
    EXPECT_EQ(received(bob), c.reply);
    // A refusal must stay invisible to the game's members.
    EXPECT_TRUE(received(alice).empty());
    EXPECT_EQ(countLines(c.line), 1);
    // The user must not be taken out of General_chat before the join is certain, or a refusal
    // would leave him in no game.
    EXPECT_EQ(bob.currentGame, kGeneralChatId);
    EXPECT_TRUE(lobby_.games.at(kGeneralChatId).isMember(bob.id));
    EXPECT_EQ(lobby_.games.at(alice.id).players.size(), 1u);
  }
}

TEST_F(JoinGameTest, JoinIsRefusedOnceTheGameIsFullOrWouldPass256Players) {
  struct Case {
    const char* name;
    int32_t maxPlayers;
    int creatorPlayers;
    int joiningPlayers;
    bool accepted;
  } cases[] = {
      {"3 of 4 may become 5", 4, 3, 2, true},
      {"count equals the size", 2, 2, 1, false},
      {"count past the size", 4, 5, 1, false},
      {"a game for 2 takes 255 once", 2, 1, 255, true},
      {"fills 256", 1000, 255, 1, true},
      {"would pass 256", 1000, 255, 2, false},
  };
  // Each case uses up two octets, which gives every user an address and a name of its own. That
  // keeps the log counts of one case apart from those of the others, as all cases share one lobby.
  int octet = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is built before octet is incremented in connect, so user "c10" has octet 10 and its
    // joiner is "j11".
    const std::string creatorName = "c" + std::to_string(octet);
    User& creator = connect(octet++, creatorName);
    const std::string joinerName = "j" + std::to_string(octet);
    User& joiner = connect(octet++, joinerName);
    createGame(creator, "Race", localNames(c.creatorPlayers), c.maxPlayers);
    request(joiner, MsgJoinGame, joinPayload(creator.id, localNames(c.joiningPlayers)));
    EXPECT_EQ(lobby_.joinGame(joiner, false), c.accepted);
    flush();
    const std::vector<ReceivedFrame> frames = client(joiner).receiveAll(50);

    const Game& game = lobby_.games.at(creator.id);
    EXPECT_EQ(game.params.maxPlayers, c.maxPlayers) << "the size stays as the creator sent it";
    // The same log line covers both reasons for a refusal, even when a game of 1000 holds only 255
    // players.
    EXPECT_EQ(countLines("srv w " + creatorName + ":Race is already full; " + joinerName + " was refused"),
              c.accepted ? 0 : 1);
    if (!c.accepted) {
      EXPECT_EQ(frameTexts(frames), std::vector<std::string>{frameText(MsgJoinGame, hex("02"))});
      // A join is all or nothing: with 255 players and 2 joining, the one that would still fit is
      // not added either.
      EXPECT_EQ(game.players.size(), static_cast<size_t>(c.creatorPlayers));
      EXPECT_EQ(joiner.currentGame, kGeneralChatId);
    } else {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames[0].payload.at(0), kStatusAccepted);
      // The joiner is told of the creator's players as well as its own, so 3 + 2 gives slots 0 to
      // 4. For 256 players the last slot is 255; one more would travel as 0 again.
      const size_t count = static_cast<size_t>(c.creatorPlayers + c.joiningPlayers);
      EXPECT_EQ(game.players.size(), count);
      std::vector<int> expected(count);
      for (size_t slot = 0; slot < count; ++slot) expected[slot] = static_cast<int>(slot);
      EXPECT_EQ(announcedSlots(frames), expected) << "every slot once, none wrapped";
    }
  }
}

// General_chat has an entry in lobby_.games like any game, so finding the id is not enough to let
// a join through. It is refused as a bad id, and bob remains a member there.
TEST_F(JoinGameTest, GeneralChatIsNoGameToJoin) {
  User& bob = connect(3, "bob");
  request(bob, MsgJoinGame, joinPayload(kGeneralChatId, {"y"}));
  EXPECT_FALSE(lobby_.joinGame(bob, false));
  EXPECT_EQ(received(bob), std::vector<std::string>{frameText(MsgJoinGame, hex("02"))});
  EXPECT_EQ(countLines("srv w Bad game id for joining of 127.0.0.3"), 1);
  EXPECT_TRUE(lobby_.games.at(kGeneralChatId).isMember(bob.id));
  EXPECT_EQ(bob.currentGame, kGeneralChatId);
}

TEST_F(JoinGameTest, ReconnectedUserGetsEveryPlayerStateAndAnEmptyStart) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  createGame(alice, "Race", {"x"});
  joinGame(bob, alice.id, {"y", "z"});
  // The reference is used again after the reconnect and the join, so bob's lost connection must
  // not remove the game.
  Game& game = lobby_.games.at(alice.id);
  for (auto& [slot, player] : game.players) {
    player.state.flags = slot == 1 ? 0x10 : 0x00;  // one short block among long ones
    player.state.slot = static_cast<uint8_t>(slot);
    // Slots 0, 1 and 2 get 100, 101 and 102, so a state sent twice or out of order is noticed. The
    // extra3 set next does not travel for slot 1, whose block ends before the extra fields.
    player.state.data1 = 100 + static_cast<uint32_t>(slot);
    player.state.extra3 = 7;
  }

  User& back = reconnect(bob);
  // Reconnecting alone does not bring the user back into the game; that takes the join request
  // below.
  EXPECT_EQ(back.currentGame, kGeneralChatId);
  // Three names are sent although bob has two players, so adding or replacing players by these
  // names would change the count checked below.
  request(back, MsgJoinGame, joinPayload(alice.id, {"p", "q", "r"}));
  EXPECT_TRUE(lobby_.joinGame(back, false));

  // After the usual answer come the stored states of all three players, alice's included, in the
  // order of the player table. No MsgPlayerInfo is sent, and the closing MsgStartGame has no
  // payload.
  std::vector<std::string> expected = {frameText(MsgJoinGame, hex("01 " + kRaceBlock))};
  for (const auto& [slot, player] : game.players) {
    ByteBuffer block;
    writePlayerState(block, player.state);
    expected.push_back(frameText(MsgPlayerState, block.unread()));
  }
  expected.push_back(frameText(MsgStartGame));
  EXPECT_EQ(received(back), expected);
  // No player is new, so the other side gets no notices.
  EXPECT_TRUE(received(alice).empty());
  EXPECT_EQ(game.players.size(), 3u) << "the names of a reconnected user are ignored";
  EXPECT_EQ(back.currentGame, alice.id);
  EXPECT_FALSE(lobby_.games.at(kGeneralChatId).isMember(back.id));
  EXPECT_EQ(countLines("srv   alice:Race got a reconected player bob back"), 1);
}

}  // namespace
