// One room at a time: a join or a create from inside a game first leaves
// that game, as a leave request would (a creator's own game is finished),
// and only when it is admitted. Each case shows what every side receives
// and where the mover's players are afterwards.
#include <gtest/gtest.h>

#include "common/frame.h"
#include "lobby/lobby_invariants.h"
#include "lobby_fixture.h"

namespace {

// Where bob is before his request. Alice (127.0.0.2) and carol (127.0.0.4)
// have created games A and C with the players alice:a and carol:c; B is
// the game under bob's own id.
enum class Before {
  InGeneralChat,
  InA,      // bob finished a game of his own, then joined A with bob:b (slot 1)
  OwnsB,    // bob created B with bob:b, alice joined it with alice:a (slot 1); no A
  BackToA,  // in A as above, then bob's connection dropped and he came back
};

enum class Request { JoinA, JoinB, JoinC, JoinGeneralChat, JoinUnknown, JoinWithoutPlayers, Create, BadCreate };

struct RoomCase {
  const char* name;
  Before before;
  Request request;
  int32_t sizeOfC;
  std::vector<std::string> bob;
  std::vector<std::string> alice;
  std::vector<std::string> carol;
  const char* bobHasPlayersIn;  // game letters, G for General_chat, in id order
  char bobCurrentGame;
  const char* gamesAfter;       // the created games that are left
  const char* line;             // a log line written once by the request
};

std::string info(int slot, const std::string& name, uint8_t own) {
  Bytes payload = {static_cast<uint8_t>(slot), static_cast<uint8_t>(name.size())};
  payload.insert(payload.end(), name.begin(), name.end());
  payload.push_back(own);
  return frameText(MsgPlayerInfo, payload);
}
std::string left(int slot) { return frameText(MsgPlayerLeft, Bytes{static_cast<uint8_t>(slot), 0, 0, 0}); }
std::string refused(uint8_t type) { return frameText(type, Bytes{kStatusRefused}); }
const std::string kFinished = frameText(MsgLeaveGame);
// A player whose state was never sent, replayed to a member who comes back.
const std::string kNoState = frameText(MsgPlayerState, Bytes(34, 0));
const std::string kStart = frameText(MsgStartGame);
// The join answers of A, B and C, each made for 8 players with value 1.
const std::string kJoinedA =
    frameText(MsgJoinGame, hex("01 08 00 00 00 01 00 00 00 00 00 00 00 7f 00 00 02 01 41 05 61 6c 69 63 65 00 00 00 00"));
const std::string kJoinedB =
    frameText(MsgJoinGame, hex("01 08 00 00 00 01 00 00 00 00 00 00 00 7f 00 00 03 01 42 03 62 6f 62 00 00 00 00"));
const std::string kJoinedC =
    frameText(MsgJoinGame, hex("01 08 00 00 00 01 00 00 00 00 00 00 00 7f 00 00 04 01 43 05 63 61 72 6f 6c 00 00 00 00"));

// What a newcomer to C hears and makes heard, coming from anywhere.
const std::vector<std::string> kBobInC = {kJoinedC, info(0, "carol:c", 0), info(1, "bob:x", 1)};
const std::vector<std::string> kCarolHearsBob = {info(1, "bob:x", 0)};

const RoomCase kCases[] = {
    {"FromGeneralChat", Before::InGeneralChat, Request::JoinC, 8, kBobInC, {}, kCarolHearsBob, "C", 'C', "AC",
     "srv   carol:C got a new player bob"},
    {"FromAnothersGame", Before::InA, Request::JoinC, 8,
     {left(1), kJoinedC, info(0, "carol:c", 0), info(1, "bob:x", 1)}, {left(1)}, kCarolHearsBob, "C", 'C', "AC",
     "srv   User 127.0.0.3 exited game alice:A"},
    {"CreatorFromHisOwnGame", Before::OwnsB, Request::JoinC, 8,
     {kFinished, kJoinedC, info(0, "carol:c", 0), info(1, "bob:x", 1)}, {kFinished}, kCarolHearsBob, "C", 'C', "C",
     "srv   Game bob:B finished"},
    {"BackAfterALossToAnotherGame", Before::BackToA, Request::JoinC, 8,
     {left(1), kJoinedC, info(0, "carol:c", 0), info(1, "bob:x", 1)}, {left(1)}, kCarolHearsBob, "C", 'C', "AC",
     "srv   User 127.0.0.3 exited game alice:A"},
    {"BackAfterALossToItsGame", Before::BackToA, Request::JoinA, 8, {kJoinedA, kNoState, kNoState, kStart}, {}, {},
     "A", 'A', "AC", "srv   alice:A got a reconected player bob back"},
    {"TheGameItIsIn", Before::InA, Request::JoinA, 8, {kJoinedA, kNoState, kNoState, kStart}, {}, {}, "A", 'A', "AC",
     "srv   alice:A got a reconected player bob back"},
    {"CreatorToHisOwnGame", Before::OwnsB, Request::JoinB, 8, {kJoinedB, kNoState, kNoState, kStart}, {}, {}, "B", 'B',
     "BC", "srv   bob:B got a reconected player bob back"},
    {"CreateFromAnothersGame", Before::InA, Request::Create, 8,
     {left(1), frameText(MsgCreateGame, hex("01 7f 00 00 03")), info(0, "bob:x", 1)}, {left(1)}, {}, "B", 'B', "ABC",
     "srv   User 127.0.0.3 exited game alice:A"},
    // Refused: the room the user was in is kept as it was.
    {"RefusedAsUnknown", Before::InA, Request::JoinUnknown, 8, {refused(MsgJoinGame)}, {}, {}, "A", 'A', "AC",
     "srv w Bad game id for joining of 127.0.0.3"},
    {"RefusedAsHisOwnFinishedGame", Before::InA, Request::JoinB, 8, {refused(MsgJoinGame)}, {}, {}, "A", 'A', "AC",
     "srv w Bad game id for joining of 127.0.0.3"},
    {"RefusedAsGeneralChat", Before::InA, Request::JoinGeneralChat, 8, {refused(MsgJoinGame)}, {}, {}, "A", 'A', "AC",
     "srv w Bad game id for joining of 127.0.0.3"},
    {"RefusedAsFull", Before::InA, Request::JoinC, 1, {refused(MsgJoinGame)}, {}, {}, "A", 'A', "AC",
     "srv w carol:C is already full; bob was refused"},
    {"RefusedWithoutPlayers", Before::InA, Request::JoinWithoutPlayers, 8, {}, {}, {}, "A", 'A', "AC",
     "srv w Bad join game packet size from 127.0.0.3"},
    {"CreatorRefusedAsFull", Before::OwnsB, Request::JoinC, 1, {refused(MsgJoinGame)}, {}, {}, "B", 'B', "BC",
     "srv w carol:C is already full; bob was refused"},
    {"BackAfterALossRefusedAsFull", Before::BackToA, Request::JoinC, 1, {refused(MsgJoinGame)}, {}, {}, "GA", 'G',
     "AC", "srv w carol:C is already full; bob was refused"},
    {"BadCreateFromAnothersGame", Before::InA, Request::BadCreate, 8, {refused(MsgCreateGame)}, {}, {}, "A", 'A', "AC",
     "srv E Bad data packet to create a new game from 127.0.0.3"},
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.name; }

class OneRoomTest : public LobbyFixture, public ::testing::WithParamInterface<RoomCase> {
 protected:
  void SetUp() override {
    LobbyFixture::SetUp();
    alice_ = &connect(2, "alice");
    bob_ = &connect(3, "bob");
    carol_ = &connect(4, "carol");
  }

  char letterOf(uint32_t id) const {
    if (id == kGeneralChatId) return 'G';
    if (id == alice_->id) return 'A';
    if (id == bob_->id) return 'B';
    return id == carol_->id ? 'C' : '?';
  }
  std::string gamesWithPlayersOf(uint32_t userId) const {
    std::string letters;
    for (const auto& [id, game] : lobby_.games) {
      if (game.isMember(userId)) letters += letterOf(id);
    }
    return letters;
  }
  std::string createdGames() const {
    std::string letters;
    for (const auto& [id, game] : lobby_.games) {
      if (id != kGeneralChatId) letters += letterOf(id);
    }
    return letters;
  }

  void place(Before before) {
    switch (before) {
      case Before::InGeneralChat:
        createGame(*alice_, "A", {"a"});
        return;
      case Before::InA:
        createGame(*bob_, "B", {"b"});
        lobby_.finishGame(bob_->id);
        createGame(*alice_, "A", {"a"});
        joinGame(*bob_, alice_->id, {"b"});
        return;
      case Before::OwnsB:
        createGame(*bob_, "B", {"b"});
        joinGame(*alice_, bob_->id, {"a"});
        return;
      case Before::BackToA:
        createGame(*alice_, "A", {"a"});
        joinGame(*bob_, alice_->id, {"b"});
        bob_ = &reconnect(*bob_);
        return;
    }
  }

  bool ask(Request what) {
    switch (what) {
      case Request::JoinA:
        return join(alice_->id, {"x"});
      case Request::JoinB:
        return join(bob_->id, {"x"});
      case Request::JoinC:
        return join(carol_->id, {"x"});
      case Request::JoinGeneralChat:
        return join(kGeneralChatId, {"x"});
      case Request::JoinUnknown:
        return join(0x09000009, {"x"});
      case Request::JoinWithoutPlayers:
        return join(carol_->id, {});
      case Request::Create:
        request(*bob_, MsgCreateGame, createPayload(8, 1, "B", {"x"}));
        return lobby_.createGame(*bob_);
      case Request::BadCreate:
        request(*bob_, MsgCreateGame, createPayload(8, 0, "B", {"x"}));
        return lobby_.createGame(*bob_);
    }
    return false;
  }
  bool join(uint32_t gameId, const std::vector<std::string>& players) {
    request(*bob_, MsgJoinGame, joinPayload(gameId, players));
    return lobby_.joinGame(*bob_, false);
  }

  User* alice_ = nullptr;
  User* bob_ = nullptr;
  User* carol_ = nullptr;
};

TEST_P(OneRoomTest, EveryMemberSeesTheMoveAndBobEndsInOneRoom) {
  const RoomCase& c = GetParam();
  place(c.before);
  createGame(*carol_, "C", {"c"}, c.sizeOfC);
  ask(c.request);

  EXPECT_EQ(received(*bob_), c.bob);
  EXPECT_EQ(received(*alice_), c.alice);
  EXPECT_EQ(received(*carol_), c.carol);
  EXPECT_EQ(gamesWithPlayersOf(bob_->id), c.bobHasPlayersIn);
  EXPECT_EQ(letterOf(bob_->currentGame), c.bobCurrentGame);
  EXPECT_EQ(createdGames(), c.gamesAfter);
  EXPECT_EQ(countLines(c.line), 1) << c.line;
  std::string broken;
  EXPECT_TRUE(checkLobbyInvariants(lobby_, net_, broken)) << broken;
}

INSTANTIATE_TEST_SUITE_P(Moves, OneRoomTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
