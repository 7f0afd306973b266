// A game as big as slot numbers allow, filled by single joins, and slots
// that come back out of order: every notice, to whom and in which order.
//
// Each user's frames are checked whole, so a notice too many, too few or
// out of place fails the test whatever the game's size.
#include <gtest/gtest.h>

#include "common/frame.h"
#include "lobby_fixture.h"

namespace {

using BigGameTest = LobbyFixture;

// Frames a client should hold once everything was sent.
constexpr int kArrivalWaitMs = 2000;
constexpr int kNothingMoreMs = 1;

std::string userName(size_t index) {
  std::string digits = std::to_string(index);
  return "u" + std::string(3 - digits.size(), '0') + digits;
}

// 127.0.1.1 ... 127.0.1.200, 127.0.2.1 ...: a source address per user.
std::string userAddress(size_t index) {
  return "127.0." + std::to_string(1 + index / 200) + "." + std::to_string(1 + index % 200);
}

std::string playerInfo(int slot, const std::string& name, bool own) {
  Bytes payload{static_cast<uint8_t>(slot), static_cast<uint8_t>(name.size())};
  payload.insert(payload.end(), name.begin(), name.end());
  payload.push_back(own ? 1 : 0);
  return frameText(MsgPlayerInfo, payload);
}

std::string playerLeft(int32_t slot) {
  Bytes payload(4);
  for (size_t i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(static_cast<uint32_t>(slot) >> (8 * i));
  return frameText(MsgPlayerLeft, payload);
}

class Received {
 public:
  explicit Received(TestClient& client) : client_(client) {}
  // The next count frames, then whatever else arrives at once.
  std::vector<std::string> take(size_t count) {
    std::vector<ReceivedFrame> frames;
    while (frames.size() < count) {
      auto frame = client_.receiveFrame(kArrivalWaitMs);
      if (!frame) break;
      frames.push_back(std::move(*frame));
    }
    for (ReceivedFrame& extra : client_.receiveAll(kNothingMoreMs)) frames.push_back(std::move(extra));
    return frameTexts(frames);
  }

 private:
  TestClient& client_;
};

// The creator's one player, then 255 users joining one at a time with one
// player each: 256 players in slots 0 .. 255.
TEST_F(BigGameTest, SingleJoinsUpTo256PlayersAnnounceEachPlayerOnceInJoinOrder) {
  constexpr size_t kUsers = kMaxGamePlayers;
  net_.setMaxConnections(static_cast<int>(kUsers) + 1);  // the listener holds one place
  std::vector<User*> users{&connectFrom(userAddress(0), userName(0))};
  Game& game = createGame(*users[0], "Big", {"p"}, static_cast<int32_t>(kUsers));
  for (size_t joiner = 1; joiner < kUsers; ++joiner) {
    users.push_back(&connectFrom(userAddress(joiner), userName(joiner)));
    request(*users[joiner], MsgJoinGame, joinPayload(game.id, {"p"}));
    ASSERT_TRUE(lobby_.joinGame(*users[joiner], false)) << joiner;
    flush();
  }

  // The creator's create reply and own notice were taken by createGame().
  for (size_t index = 0; index < kUsers; ++index) {
    std::vector<std::string> expected;
    if (index != 0) {
      // The acceptance, every player already in the game member by member,
      // then the joiner's own.
      expected.push_back("acceptance");
      for (size_t before = 0; before < index; ++before) {
        expected.push_back(playerInfo(static_cast<int>(before), userName(before) + ":p", false));
      }
      expected.push_back(playerInfo(static_cast<int>(index), userName(index) + ":p", true));
    }
    // Each later joiner's player, once, in the order they joined.
    for (size_t later = index + 1; later < kUsers; ++later) {
      expected.push_back(playerInfo(static_cast<int>(later), userName(later) + ":p", false));
    }
    std::vector<std::string> got = Received(client(*users[index])).take(expected.size());
    if (index != 0 && !got.empty() && got[0].rfind("type 5: 01 ", 0) == 0) got[0] = "acceptance";
    EXPECT_EQ(got, expected) << userName(index);
  }

  ASSERT_EQ(game.players.size(), kUsers);
  ASSERT_EQ(game.members.size(), kUsers);
  for (size_t index = 0; index < kUsers; ++index) {
    EXPECT_EQ(game.members[index], users[index]->id) << index;
    EXPECT_EQ(game.players.at(static_cast<int32_t>(index)).owner, users[index]->id) << index;
  }
  int joinLines = 0;
  for (const std::string& line : logLines()) joinLines += line.find("u000:Big got a new player") != std::string::npos;
  EXPECT_EQ(joinLines, static_cast<int>(kUsers));
}

// Slots freed by two leaves queue as 3, 4, 5, 2; a joiner with four players
// takes them in that order, yet its players are announced, and leave,
// lowest slot first, to every member in join order.
TEST_F(BigGameTest, PlayersInReusedSlotsAreAnnouncedAndLeaveLowestSlotFirst) {
  User& alice = connect(2, "alice");
  User& bob = connect(3, "bob");
  User& carol = connect(4, "carol");
  User& dave = connect(5, "dave");
  Game& game = createGame(alice, "Race", {"a0", "a1"});  // slots 0, 1
  joinGame(carol, alice.id, {"c2"});                     // slot 2
  joinGame(bob, alice.id, {"b3", "b4", "b5"});           // slots 3, 4, 5
  // bob leaves first, then carol: slots 3, 4, 5, then 2 are freed.
  EXPECT_TRUE(lobby_.leaveGame(alice.id, bob.id));
  EXPECT_TRUE(lobby_.leaveGame(alice.id, carol.id));
  flush();
  for (const User* user : {&alice, &bob, &carol}) client(*user).receiveAll(kNothingMoreMs);
  ASSERT_EQ(game.freeSlots, (std::deque<int32_t>{3, 4, 5, 2}));

  // dave's four players take 3, 4, 5 and 2.
  request(dave, MsgJoinGame, joinPayload(alice.id, {"d0", "d1", "d2", "d3"}));
  ASSERT_TRUE(lobby_.joinGame(dave, false));
  flush();
  const std::vector<std::string> toDave = Received(client(dave)).take(7);
  ASSERT_EQ(toDave.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(toDave.begin() + 1, toDave.end()),
            (std::vector<std::string>{playerInfo(0, "alice:a0", false), playerInfo(1, "alice:a1", false),
                                      playerInfo(2, "dave:d3", true), playerInfo(3, "dave:d0", true),
                                      playerInfo(4, "dave:d1", true), playerInfo(5, "dave:d2", true)}));
  EXPECT_EQ(Received(client(alice)).take(4),
            (std::vector<std::string>{playerInfo(2, "dave:d3", false), playerInfo(3, "dave:d0", false),
                                      playerInfo(4, "dave:d1", false), playerInfo(5, "dave:d2", false)}));

  EXPECT_TRUE(lobby_.leaveGame(alice.id, dave.id));
  flush();
  const std::vector<std::string> left{playerLeft(2), playerLeft(3), playerLeft(4), playerLeft(5)};
  EXPECT_EQ(Received(client(alice)).take(4), left);
  EXPECT_EQ(Received(client(dave)).take(4), left);
  EXPECT_EQ(game.freeSlots, (std::deque<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(game.members, (std::vector<uint32_t>{alice.id}));
}

}  // namespace
