// Creating, listing, changing and starting games, through real loopback
// clients: the bytes each client receives, the tables and the log.
#include <gtest/gtest.h>

#include "common/frame.h"
#include "games/game_blocks.h"
#include "lobby_fixture.h"

namespace {

using CreateGameTest = LobbyFixture;

// alice is 127.0.0.2, bob 127.0.0.3 and so on: the id bytes on the wire
// are the address octets in order.
const std::string kAliceId = "7f 00 00 02";

// The description of alice's game "Race" as the server lists it.
std::string raceBlock(const std::string& maxPlayers = "08", const std::string& param1 = "01",
                      const std::string& param2 = "00") {
  // Numbers are four bytes with the low byte first, so each argument is the two hex digits of a
  // low byte and covers 0 to 255: "08" gives 08 00 00 00, which is 8. The id comes next in address
  // order, then title and creator, each behind a length byte (04 for Race, 05 for alice), and
  // param3 as four zero bytes.
  return maxPlayers + " 00 00 00 " + param1 + " 00 00 00 " + param2 + " 00 00 00 " + kAliceId +
         " 04 52 61 63 65 05 61 6c 69 63 65 00 00 00 00";
}

// The frames are compared as one whole list, so a join answer anywhere among them would fail the
// test. In a player notice the first byte is the slot, 07 is the length of "alice:a", and the
// closing 01 marks the player as the receiver's own.
TEST_F(CreateGameTest, CreatorGetsTheGameIdAndItsPlayersButNoJoinAnswer) {
  User& alice = connect(2, "alice");
  request(alice, MsgCreateGame, createPayload(8, 1, "Race", {"a", "b"}));
  EXPECT_TRUE(lobby_.createGame(alice));

  EXPECT_EQ(received(alice), (std::vector<std::string>{
                                 frameText(MsgCreateGame, hex("01 " + kAliceId)),
                                 frameText(MsgPlayerInfo, hex("00 07 61 6c 69 63 65 3a 61 01")),
                                 frameText(MsgPlayerInfo, hex("01 07 61 6c 69 63 65 3a 62 01")),
                             }));
  // A game is stored under its creator's user id, which is why a user can have only one game of
  // its own at a time.
  const Game& game = lobby_.games.at(alice.id);
  EXPECT_EQ(game.id, alice.id);
  EXPECT_EQ(game.state, Open);
  EXPECT_EQ(game.name, "alice:Race");
  EXPECT_EQ(game.params.creator, "alice") << "the request's creator is replaced";
  EXPECT_EQ(game.params.gameId, alice.id) << "the request's game id is replaced";
  EXPECT_EQ(game.players.at(0).name, "alice:a");
  EXPECT_EQ(game.players.at(1).name, "alice:b");
  EXPECT_EQ(game.members, std::vector<uint32_t>{alice.id});
  EXPECT_EQ(alice.currentGame, alice.id);
  // Creating a game takes alice out of General_chat, so only the server's own user is left there.
  EXPECT_EQ(lobby_.games.at(kGeneralChatId).members, std::vector<uint32_t>{kServerUserId});
  EXPECT_EQ(countLines("srv   New game was created alice:Race by alice<127.0.0.2>"), 1);
  EXPECT_EQ(countLines("srv   alice:Race got a new player alice"), 1);
}

// A refused request still costs the sender its old game: the old one is finished first, and the
// user ends up in General_chat with no game of its own.
TEST_F(CreateGameTest, BadCreateIsRefusedAfterTheOldGameWasFinished) {
  // The first sixteen bytes hold three numbers and the game id, four bytes each, so the cut case
  // ends just where the title would begin.
  const Bytes valid = createPayload(8, 1, "Race", {"a"});
  struct Case {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"param1 0", createPayload(8, 0, "Race", {"a"})},
      {"empty title", createPayload(8, 1, "", {"a"})},
      {"no capacity", createPayload(0, 1, "Race", {"a"})},
      {"cut before the title", Bytes(valid.begin(), valid.begin() + 16)},
  };
  User& alice = connect(2, "alice");
  // The log keeps growing over the cases, so each expected line must have been written as many
  // times as there have been rounds.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    // createGame() already takes the frames this old game causes, so what is read below comes from
    // the refused request alone.
    createGame(alice, "Old", {"x"});
    request(alice, MsgCreateGame, c.payload);
    EXPECT_FALSE(lobby_.createGame(alice));

    // The order matters: the notice that the old game is over comes before the refusal, whose
    // payload is the single byte 02.
    EXPECT_EQ(received(alice), (std::vector<std::string>{frameText(MsgLeaveGame), frameText(MsgCreateGame, hex("02"))}));
    EXPECT_EQ(lobby_.games.count(alice.id), 0u);
    EXPECT_EQ(alice.currentGame, kGeneralChatId);
    EXPECT_EQ(countLines("srv   Game alice:Old finished"), round);
    EXPECT_EQ(countLines("srv E Bad data packet to create a new game from 127.0.0.2"), round);
  }
}

TEST_F(CreateGameTest, ListShowsOpenGamesWithRoomInIdOrder) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  User& carol = connect(4, "carol");
  User& dave = connect(5, "dave");
  User& erin = connect(6, "erin");

  // With no game to show, the answer is no frame at all, not an empty one.
  request(erin, MsgListGames);
  lobby_.listGames(erin);
  EXPECT_TRUE(received(erin).empty()) << "General_chat is never listed";

  createGame(carol, "Go", {"c"});
  createGame(alice, "Race", {"a"});
  // One place, taken by bob's own player: this game is still open and is left out only because it
  // is full.
  createGame(bob, "Full", {"b"}, 1);
  createGame(dave, "Run", {"d"});
  // The state is set by hand, so no start frames are sent. With one player of eight the game has
  // room, and only its state keeps it off the list.
  lobby_.games.at(dave.id).state = Started;

  request(erin, MsgListGames);
  lobby_.listGames(erin);
  EXPECT_EQ(received(erin),
            (std::vector<std::string>{
                frameText(MsgListGames, hex(raceBlock())),
                frameText(MsgListGames, hex("08 00 00 00 01 00 00 00 00 00 00 00 7f 00 00 04 02 47 6f 05 "
                                            "63 61 72 6f 6c 00 00 00 00")),
            }));
}

// A game is full at its own size or at 256 players, whichever comes first: 255 players of 300 is
// listed, 256 of 300 is not. A size of -1 must count as full; compared as an unsigned number it
// would look enormous and the game would be listed.
TEST_F(CreateGameTest, ListLeavesOutGamesThatReachedOrPassedTheirSize) {
  struct Case {
    int32_t maxPlayers;
    int players;
    bool listed;
  } cases[] = {{2, 1, true}, {2, 2, false}, {2, 3, false}, {300, 255, true}, {300, 256, false}, {-1, 1, false}};
  User& lister = connect(2, "lister");
  std::vector<std::string> expected;
  // Addresses rise with each case, so the ids do too, and the expected frames collected in case
  // order match a list sent in id order.
  int octet = 10;
  for (const Case& c : cases) {
    User& creator = connect(octet, "c" + std::to_string(octet));
    ++octet;
    // Further players are put straight into the game, without a join request, until the count of
    // the case is reached.
    Game& game = createGame(creator, "G", {"a"}, c.maxPlayers);
    while (game.players.size() < static_cast<size_t>(c.players)) game.addPlayer(creator.id, "more");
    if (!c.listed) continue;
    ByteBuffer block;
    // The expected block comes from the server's own writer, so this test settles which games are
    // listed; the byte layout is pinned by the literal bytes of the test before.
    writeGameParams(block, game.params);
    expected.push_back(frameText(MsgListGames, block.unread()));
  }
  request(lister, MsgListGames);
  lobby_.listGames(lister);
  EXPECT_EQ(received(lister), expected);
}

// Room is judged once, before the creator's players enter, and not per player. An empty game of
// size 1 has room, so all 255 players get in; one of size -1 is full while still empty, so none
// does.
TEST_F(CreateGameTest, CreatorsOwnPlayersAreCheckedLikeAJoin) {
  struct Case {
    int32_t maxPlayers;
    int localPlayers;
    size_t players;  // after the create
  } cases[] = {{1, 255, 255}, {2, 3, 3}, {-1, 1, 0}};
  int octet = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxPlayers);
    const std::string name = "c" + std::to_string(octet);
    User& creator = connect(octet++, name);
    std::vector<std::string> locals(static_cast<size_t>(c.localPlayers), "p");
    request(creator, MsgCreateGame, createPayload(c.maxPlayers, 1, "G", locals));
    EXPECT_TRUE(lobby_.createGame(creator));
    const std::vector<std::string> frames = received(creator);
    const Game& game = lobby_.games.at(creator.id);
    EXPECT_EQ(game.players.size(), c.players);
    EXPECT_EQ(game.params.maxPlayers, c.maxPlayers);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], frameText(MsgCreateGame, hex("01 " + hexText(Payload().u32(creator.id).bytes()))));
    // Refused players do not undo the create: the reply is still 01 with the id, the join refusal
    // follows it, and the game stays in the table without players while the creator remains in
    // General_chat.
    if (c.players == 0) {
      EXPECT_EQ(frames, (std::vector<std::string>{frames[0], frameText(MsgJoinGame, hex("02"))}));
      EXPECT_EQ(countLines("srv w " + name + ":G is already full; " + name + " was refused"), 1);
      EXPECT_TRUE(lobby_.games.at(kGeneralChatId).isMember(creator.id));
    } else {
      EXPECT_EQ(frames.size(), 1 + c.players);
      // The prefix "type 14: " is nine characters and the first payload byte two more. That byte
      // is the slot, so the last of 255 notices must show slot 254, fe.
      EXPECT_EQ(frames.back().substr(0, 11), "type 14: " + hexText(Bytes{static_cast<uint8_t>(c.players - 1)}));
    }
  }
}

TEST_F(CreateGameTest, ParameterChangeKeepsTitleCreatorAndParam3AndTellsNobody) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  User& carol = connect(4, "carol");
  createGame(alice, "Race", {"a"});
  joinGame(bob, alice.id, {"b"});

  Payload change;
  change.i32(3).i32(5).i32(6).u32(0x09090909).str("New").str("mallory").i32(9);
  // Every field differs from the stored game, so a field wrongly copied from the request would
  // show in the list: only the size and the first two parameters may become 3, 5 and 6.
  request(alice, MsgSetGameParams, change.bytes());
  EXPECT_TRUE(lobby_.setGameParams(alice));
  EXPECT_TRUE(received(alice).empty());
  EXPECT_TRUE(received(bob).empty());
  EXPECT_EQ(countLines("srv   Parameters of the game alice:Race were changed"), 1);

  // Members get no notice of the change, so an outsider's list request is used to see it. Two
  // players in a game for three leave room, so the game is still listed.
  request(carol, MsgListGames);
  lobby_.listGames(carol);
  EXPECT_EQ(received(carol), std::vector<std::string>{frameText(MsgListGames, hex(raceBlock("03", "05", "06")))});

  // Down to the player count: full, so no longer listed.
  Payload full;
  full.i32(2).i32(5).i32(6).u32(0).str("Race").str("").i32(0);
  request(alice, MsgSetGameParams, full.bytes());
  // A size equal to the current number of players is accepted; only the listing is affected.
  EXPECT_TRUE(lobby_.setGameParams(alice));
  request(carol, MsgListGames);
  lobby_.listGames(carol);
  EXPECT_TRUE(received(carol).empty());
}

TEST_F(CreateGameTest, RefusedParameterChangeChangesNothing) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  createGame(alice, "Race", {"a"});
  joinGame(bob, alice.id, {"b"});
  // param2 is 6 in every block while the game has 0, so even a partly applied request would be
  // noticed.
  const auto block = [](int32_t maxPlayers, int32_t param1, const std::string& title) {
    Payload payload;
    payload.i32(maxPlayers).i32(param1).i32(6).u32(0).str(title).str("").i32(0);
    return payload.bytes();
  };
  struct Case {
    const char* name;
    User& sender;
    Bytes payload;
    std::string line;
  } cases[] = {
      {"a member without a game of its own", bob, block(3, 5, "New"),
       "srv w User 127.0.0.3, tries to set parameters for a non existing game"},
      {"param1 0", alice, block(3, 0, "New"), "srv E Bad data packet to change game parameters from 127.0.0.2"},
      {"empty title", alice, block(3, 5, ""), "srv E Bad data packet to change game parameters from 127.0.0.2"},
      {"no capacity", alice, block(0, 5, "New"), "srv E Bad data packet to change game parameters from 127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three of the cases expect the same log line, so each compares with the count before its own
    // request.
    const int before = countLines(c.line);
    request(c.sender, MsgSetGameParams, c.payload);
    EXPECT_FALSE(lobby_.setGameParams(c.sender));
    EXPECT_EQ(countLines(c.line), before + 1);
    // alice's game is checked in bob's case too: he is a member of it, but the game to change is
    // looked up by the sender's own id, so his valid block must not reach it.
    const GameParams& params = lobby_.games.at(alice.id).params;
    EXPECT_EQ(params.maxPlayers, 8);
    EXPECT_EQ(params.param1, 1);
    EXPECT_EQ(params.param2, 0);
    EXPECT_TRUE(received(c.sender).empty());
  }
}

TEST_F(CreateGameTest, StartFrameReachesEveryConnectedMemberUnchangedOnce) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  User& carol = connect(4, "carol");
  createGame(alice, "Race", {"a"});
  joinGame(bob, alice.id, {"b"});
  joinGame(carol, alice.id, {"c"});
  carol.connected = false;  // lost: its connection is still open, but it is not served

  const Bytes payload = hex("00 01 02 03 04 05 06 07 08 09");
  request(alice, MsgStartGame, payload);
  lobby_.startGame(alice);
  EXPECT_EQ(lobby_.games.at(alice.id).state, Started);
  // The starter gets its own frame back, which serves as the acceptance; a refusal has the same
  // type with the payload 02.
  EXPECT_EQ(received(alice), std::vector<std::string>{frameText(MsgStartGame, payload)});
  EXPECT_EQ(received(bob), std::vector<std::string>{frameText(MsgStartGame, payload)});
  EXPECT_TRUE(received(carol).empty());
  EXPECT_EQ(countLines("srv   Game alice:Race is started "), 1);

  struct Case {
    const char* name;
    User& sender;
    std::string line;
  } refusals[] = {
      {"second start", alice, "srv E Game alice:Race is already started by you(alice)"},
      {"a member without a game of its own", bob, "srv E User bob<127.0.0.3> does not have a game 127.0.0.3"},
  };
  // Both refusals rely on the start above: alice's game is already in state Started, and bob,
  // though a member, has no game under his own id.
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    request(c.sender, MsgStartGame, payload);
    lobby_.startGame(c.sender);
    EXPECT_EQ(received(c.sender), std::vector<std::string>{frameText(MsgStartGame, hex("02"))});
    // Looks at whichever of alice and bob did not send, since a refused start must be answered to
    // its sender only.
    EXPECT_TRUE(received(c.sender.id == alice.id ? bob : alice).empty()) << "nothing is relayed";
    EXPECT_EQ(countLines(c.line), 1);
  }
}

}  // namespace
