// The lobby's table rules: a lobby that went through a realistic session
// keeps them, and each rule broken on purpose is reported.
#include <sys/socket.h>

#include "common/frame.h"
#include "common/ipv4.h"
#include "lobby/lobby_invariants.h"
#include "lobby_server_fixture.h"

namespace {

// Builds the body of a create request: the settings first, then a one-byte count and that many
// names. The count is taken from the list so that the two cannot disagree, which holds up to 255
// names.
Bytes createPayload(int32_t maxPlayers, const std::string& title, const std::vector<std::string>& players) {
  Payload payload;
  payload.i32(maxPlayers).i32(1).i32(0).u32(0).str(title).str("").i32(0).u8(static_cast<uint8_t>(players.size()));
  for (const std::string& name : players) payload.str(name);
  return payload.bytes();
}

// Same tail as in createPayload(), a one-byte count and then the names, behind the id of the game
// to join.
Bytes joinPayload(uint32_t gameId, const std::vector<std::string>& players) {
  Payload payload;
  payload.u32(gameId).u8(static_cast<uint8_t>(players.size()));
  for (const std::string& name : players) payload.str(name);
  return payload.bytes();
}

// Gives the text of the check alone, starting from an empty string, so "" means that every rule is
// kept.
std::string report(const ServerManager& server, const NetManager& net) {
  std::string text;
  checkLobbyInvariants(server, net, text);
  return text;
}

// Base for the tests below. It drives the lobby through real frames, so the tables are filled by
// the lobby's own code before a test looks at them or damages them.
class InvariantsTest : public LobbyServerTest {
 protected:
  // Alice (10.0.0.4) created "Duel" with two players, Bob (10.0.0.5) joined
  // it with one; every pass of the way has been checked by lobbyPass().
  void makeGame() {
    alice_ = addPeer("10.0.0.4");
    bob_ = addPeer("10.0.0.5");
    send(alice_, MsgSetName, Payload().str("Alice").bytes());
    send(bob_, MsgSetName, Payload().str("Bob").bytes());
    send(alice_, MsgCreateGame, createPayload(6, "Duel", {"a", "b"}));
    send(bob_, MsgJoinGame, joinPayload(aliceId(), {"c"}));
    // A failed assertion leaves only makeGame(), not the test that called it.
    ASSERT_NE(server_.findGame(aliceId()), nullptr);
    // Alice's players hold slots 0 and 1, Bob's holds slot 2. The table of broken rules relies on
    // these numbers.
    ASSERT_EQ(duel().players.size(), 3u);
  }
  // One frame and one pass, after which the fixture has already checked the rules.
  void send(int peer, uint8_t type, const Bytes& payload = {}) {
    feed(peer, frameBytes(type, payload));
    lobbyPass();
  }
  // Looked up through the connection, so it works only while Alice's record exists.
  uint32_t aliceId() { return userOf(alice_).id; }
  uint32_t bobId() { return userOf(bob_).id; }
  Game& duel() { return *server_.findGame(aliceId()); }

  int alice_ = -1;
  int bob_ = -1;
};

TEST_F(InvariantsTest, RealisticSessionKeepsEveryRule) {
  makeGame();
  const int carol = addPeer("10.0.0.6");
  // Saved now, because the id can no longer be found through her connection once that is gone.
  const uint32_t carolId = userOf(carol).id;
  send(bob_, MsgListGames);
  send(alice_, MsgChat, textBytes("hello"));
  send(bob_, MsgPlayerState, Bytes(34, 0));
  send(bob_, MsgLeaveGame);
  send(carol, MsgJoinGame, joinPayload(aliceId(), {"d", "e"}));
  send(bob_, MsgJoinGame, joinPayload(aliceId(), {"c"}));
  // Alice's two, Carol's two and Bob's one after his return, within the limit of 6.
  EXPECT_EQ(duel().players.size(), 5u);
  send(alice_, MsgStartGame);

  // Carol's client goes away: the real network passes see it, she is lost
  // and, once her time is up, forgotten out of the game.
  ASSERT_EQ(::shutdown(peerEnds_[2], SHUT_WR), 0);
  bool framesPending = false;
  // Closing the write side reaches the server as an end of stream, which may take more than one
  // pass to be handled. The limit of 20 turns a loss that is never noticed into a failure instead
  // of an endless loop. The user's record stays until forgetUsers(), so the pointer can be
  // followed here.
  for (int pass = 0; pass < 20 && server_.findUser(carolId)->connected; ++pass) {
    ASSERT_TRUE(server_.runPass(framesPending));
  }
  ASSERT_FALSE(server_.findUser(carolId)->connected);
  // Passes a time just beyond the grace period instead of moving the clock, so only this call sees
  // the later time.
  server_.forgetUsers(server_.timer.elapsed() + ServerManager::kReconnectGraceMs + 1);
  EXPECT_EQ(server_.findUser(carolId), nullptr);
  EXPECT_EQ(report(server_, net_), "");

  send(alice_, MsgLeaveGame);  // the creator finishes the game
  EXPECT_EQ(server_.findGame(aliceId()), nullptr);
  send(bob_, MsgDisconnect);
  EXPECT_EQ(report(server_, net_), "");
  EXPECT_EQ(server_.findGame(kGeneralChatId)->members.size(), 2u);
}

// Everything a rule breaker may touch, handed over by reference because the breakers are plain
// function pointers and cannot capture the fixture. The ids are copies taken beforehand, so they
// stay usable after a breaker has damaged the tables they came from.
struct Scene {
  ServerManager& server;
  NetManager& net;
  int alice;
  int bob;
  uint32_t aliceId;
  uint32_t bobId;
  Game& duel;
};

struct BrokenRule {
  // Becomes part of the test's name, so it may hold only letters and digits and must be unique.
  const char* name;
  void (*breakIt)(Scene&);
  const char* reported;  // a piece of the report; null: nothing is reported
};

const BrokenRule kBrokenRules[] = {
    {"UserKeyIsNotItsId", [](Scene& s) { s.server.users[s.aliceId].id = s.bobId; },
     "user 10.0.0.4: the record holds id 10.0.0.5"},
    {"GameKeyIsNotItsId", [](Scene& s) { s.server.findOrInsertGame(0x0b00000a); },
     "game 10.0.0.11: the record holds id 0.0.0.0"},
    {"PlayerKeyIsNotItsSlot", [](Scene& s) { s.duel.players[1].slot = 7; },
     "game 10.0.0.4: the player under key 1 has slot 7"},
    {"SlotNeitherUsedNorFree", [](Scene& s) { s.duel.players.erase(1); }, "player slot 2 is outside 0..1"},
    {"CreatedGameOverTheSlotRange",
     [](Scene& s) {
       // Adds 254 players to the three present, 257 in all, without a gap in the slots, so that
       // the number of players is what breaks the rule.
       for (int32_t slot = 3; slot <= 256; ++slot) s.duel.players[slot] = Player{slot, s.aliceId, {}, "x"};
     },
     "game 10.0.0.4: 257 players, more than 256"},
    {"NegativeSlot",
     [](Scene& s) {
       s.duel.players[-1] = s.duel.players[2];
       // The slot inside the record has to follow the key, or the rule about keys and slots would
       // be broken too.
       s.duel.players[-1].slot = -1;
       // Removing the original keeps the count at three, which is why the report gives the range
       // as 0..2.
       s.duel.players.erase(2);
     },
     "player slot -1 is outside 0..2"},
    {"SlotUsedAndFree", [](Scene& s) { s.duel.freeSlots.push_back(0); }, "slot 0 is both used and free"},
    {"SlotFreeTwice",
     [](Scene& s) {
       // This already puts slot 2 on the free list, so the push below makes it the second entry.
       // Without the removal the slot would be used and free, which is the case before this one.
       s.duel.removeUser(s.bobId);
       s.duel.freeSlots.push_back(2);
     },
     "slot 2 is both used and free, or free twice"},
    {"MemberListedTwice", [](Scene& s) { s.duel.members.push_back(s.aliceId); },
     "member 10.0.0.4 is listed twice"},
    {"MemberWithoutPlayer", [](Scene& s) { s.duel.members.push_back(0x09090909u); },
     "member 9.9.9.9 owns no player"},
    {"MemberIsNoUser", [](Scene& s) { s.server.users.erase(s.bobId); }, "game 10.0.0.4: member 10.0.0.5 is no user"},
    {"OwnerNotAMember", [](Scene& s) { s.duel.members.pop_back(); }, "owner 10.0.0.5 is not a member"},
    {"SlotIndexedUnderAnotherOwner", [](Scene& s) { s.duel.slotsByOwner[s.bobId] = {1, 2}; },
     "game 10.0.0.4: slot 1 is indexed under 10.0.0.5, who has no player there"},
    {"OwnerSlotsOutOfOrder", [](Scene& s) { s.duel.slotsByOwner[s.aliceId] = {1, 0}; },
     "game 10.0.0.4: the slots of 10.0.0.4 are not ascending at 0"},
    {"PlayerMissingFromTheOwnerIndex", [](Scene& s) { s.duel.slotsByOwner.erase(s.bobId); },
     "game 10.0.0.4: 2 slots indexed by owner, 3 players"},
    {"OwnerIndexedWithoutSlots", [](Scene& s) { s.duel.slotsByOwner[0x09090909u]; },
     "game 10.0.0.4: owner 9.9.9.9 is indexed with no slot"},
    {"NameChangedBesideTheCounts", [](Scene& s) { s.server.users[s.aliceId].name = "Zed"; },
     "name \"Zed\": carried by 1 users, counted 0 times"},
    {"NameCountedUnderItsOldName", [](Scene& s) { s.server.users[s.aliceId].name = "Zed"; },
     ": counted, carried by no user"},
    {"GatheredRelayNotDelivered",
     [](Scene& s) {
       // A complete frame with no text: its length of 3 is just the header.
       const uint8_t emptyChat[] = {3, 0, MsgChat};
       s.server.currentFrame.clear();
       s.server.currentFrame.append(emptyChat, sizeof emptyChat);
       // The relay is only gathered here. No pass follows to deliver it, so the check finds it
       // still waiting.
       s.server.relayLater(s.duel, s.aliceId, s.server.currentFrame);
     },
     "1 gathered relay frames were never delivered"},
    {"ConnectedUserWithoutRecord", [](Scene& s) { s.server.users[s.aliceId].socket = 999; },
     "user 10.0.0.4: connected, but socket 999 has no connection record"},
    {"ConnectedUserOnAnothersRecord",
     [](Scene& s) { std::swap(s.server.users[s.aliceId].socket, s.server.users[s.bobId].socket); },
     "user 10.0.0.4: connected, but the record of socket"},
    {"OpenRecordUnderAnotherSocket", [](Scene& s) { s.net.findConnection(s.alice)->socket = 999; },
     "the open record under socket"},
    {"CountOfOpenRecords", [](Scene& s) { s.net.findConnection(s.bob)->closed = true; },
     "connectionCount is 3, but 2 records are open"},
    // One room at a time. Bob joined a second game without leaving Duel:
    {"PlayersInTwoGames",
     [](Scene& s) {
       Game& other = s.server.findOrInsertGame(0x0b00000a);
       // A newly inserted game holds id 0, which would itself be reported, as in
       // GameKeyIsNotItsId.
       other.id = 0x0b00000a;
       other.addPlayer(s.bobId, "Bob:y");
       // With the current game moved on, nothing accounts for the player Bob still has in Duel.
       s.server.users[s.bobId].currentGame = other.id;
     },
     "user 10.0.0.5: has players in game 10.0.0.4, which is neither its current game 10.0.0.11 nor its away game"},
    // ... and then that game ended, which sent him to General_chat.
    {"PlayersInAGameWhileInGeneralChat",
     [](Scene& s) {
       s.server.findGame(kGeneralChatId)->addPlayer(s.bobId, "Bob");
       // awayGame is left unset, which makes this a broken rule.
       // BackInGeneralChatWhileItsGameKeepsItsPlayers differs only in setting it, and is allowed.
       s.server.users[s.bobId].currentGame = kGeneralChatId;
     },
     "user 10.0.0.5: has players in game 10.0.0.4, which is neither its current game 0.0.0.0 nor its away game"},
    {"PlayersInGeneralChatAndItsGame", [](Scene& s) { s.server.findGame(kGeneralChatId)->addPlayer(s.bobId, "Bob"); },
     "user 10.0.0.5: has players in General_chat and in its current game 10.0.0.4"},
    {"AwayFromTheGameItIsIn", [](Scene& s) { s.server.users[s.bobId].awayGame = s.aliceId; },
     "user 10.0.0.5: away from game 10.0.0.4 while in game 10.0.0.4"},
    {"AwayFromAGameWithoutItsPlayers",
     [](Scene& s) {
       // Takes Bob's player out of Duel first, so that the awayGame set below points at a game
       // with nothing to come back to.
       s.duel.removeUser(s.bobId);
       s.server.findGame(kGeneralChatId)->addPlayer(s.bobId, "Bob");
       User& bob = s.server.users[s.bobId];
       bob.currentGame = kGeneralChatId;
       bob.awayGame = s.aliceId;
     },
     "user 10.0.0.5: away from game 10.0.0.4, which holds no player of it"},
    // What the rules allow.
    {"BackInGeneralChatWhileItsGameKeepsItsPlayers",
     [](Scene& s) {
       s.server.findGame(kGeneralChatId)->addPlayer(s.bobId, "Bob");
       User& bob = s.server.users[s.bobId];
       bob.currentGame = kGeneralChatId;
       // This accounts for the players left in Duel: Bob may be in General_chat while that game
       // keeps them for him.
       bob.awayGame = s.aliceId;
     },
     nullptr},
    {"LeftItsGameAndIsInNoRoom", [](Scene& s) { s.duel.removeUser(s.bobId); }, nullptr},
    {"RecordClosedAfterTheWalk", [](Scene& s) { s.net.removeConnection(s.alice); }, nullptr},
    {"UserNotConnectedWithoutRecord",
     [](Scene& s) {
       // A socket without a record is wrong only for a connected user, so the same 999 as in
       // ConnectedUserWithoutRecord is accepted here.
       s.server.users[s.aliceId].connected = false;
       s.server.users[s.aliceId].socket = 999;
     },
     nullptr},
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of
// BrokenRule. Without it a failure would print the struct as raw bytes.
void PrintTo(const BrokenRule& rule, std::ostream* out) { *out << rule.name; }

class BrokenRuleTest : public InvariantsTest, public ::testing::WithParamInterface<BrokenRule> {};

// Calls the check directly after the damage. A further lobbyPass() would run the same check itself
// and fail the test even where a report is wanted.
TEST_P(BrokenRuleTest, IsReported) {
  makeGame();
  Scene scene{server_, net_, alice_, bob_, aliceId(), bobId(), duel()};
  // The tables must be in order beforehand, so that whatever is reported afterwards comes from
  // breakIt.
  ASSERT_EQ(report(server_, net_), "");
  GetParam().breakIt(scene);
  std::string text;
  // The result and the text are tested separately, since they have to agree: true with an empty
  // text, or false with a reason.
  const bool kept = checkLobbyInvariants(server_, net_, text);
  if (GetParam().reported == nullptr) {
    EXPECT_TRUE(kept) << text;
    EXPECT_EQ(text, "");
  } else {
    EXPECT_FALSE(kept);
    EXPECT_NE(text.find(GetParam().reported), std::string::npos) << text;
  }
}

// Names each test after its rule instead of its index, so a single rule can be picked by name.
INSTANTIATE_TEST_SUITE_P(Rules, BrokenRuleTest, ::testing::ValuesIn(kBrokenRules),
                         [](const auto& test) { return std::string(test.param.name); });

using InvariantsDeathTest = InvariantsTest;

// The abort happens in a child process, so the test itself goes on. The pattern expects the broken
// rule first and then the tables, with Alice's id at both ends of the member list, since the extra
// entry was appended. Brackets are escaped because the text is a regular expression.
TEST_F(InvariantsDeathTest, BrokenRuleAbortsWithTheTables) {
  makeGame();
  duel().members.push_back(aliceId());
  EXPECT_DEATH(abortOnBrokenLobbyInvariants(server_, net_),
               "Lobby invariant broken:\n"
               "game 10.0.0.4: member 10.0.0.4 is listed twice\n"
               "users \\(3\\):.*name \"Alice\".*games \\(2\\):.*members: 10.0.0.4 10.0.0.5 10.0.0.4\n"
               ".*connections \\(3 records, connectionCount 3");
}

}  // namespace
