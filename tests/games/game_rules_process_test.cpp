// Game rules against hostile clients, end to end: the real server binary
// and clients on their own loopback addresses. A game keeps within its size
// and its one-byte slot numbers, a member cannot write another member's
// stored player state, and a user is in one room at a time.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/frame.h"
#include "games/game_blocks.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

constexpr int kReplyMs = 5000;  // a reply that takes longer has failed

class GameRulesProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.startLan(folder_.path(), 32);
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(server_.waitForLog("New game was created General_chat"));
  }

  // A client from 127.0.3.octet with its name accepted; nullptr otherwise.
  TestClient* named(int octet, const std::string& name) {
    auto& client = clients_.emplace_back(std::make_unique<TestClient>("127.0.3." + std::to_string(octet)));
    if (!client->connect(port_) || !client->sendFrame(MsgSetName, Payload().str(name).bytes())) return nullptr;
    const auto answer = client->receiveFrame(kReplyMs);
    if (!answer || answer->type != MsgSetName || answer->payload != Bytes{kStatusAccepted}) return nullptr;
    return client.get();
  }

  // The frames up to and including the first of the given type; empty when
  // it did not come in time. At most `limit` frames are read.
  static std::vector<ReceivedFrame> until(TestClient& client, uint8_t type, size_t limit = 8192) {
    std::vector<ReceivedFrame> frames;
    while (frames.size() < limit) {
      auto frame = client.receiveFrame(kReplyMs);
      if (!frame) return {};
      frames.push_back(std::move(*frame));
      if (frames.back().type == type) return frames;
    }
    return {};
  }

  static Bytes createPayload(int32_t maxPlayers, const std::string& title) {
    return Payload().i32(maxPlayers).i32(1).i32(0).u32(0).str(title).str("").i32(0).u8(1).str("a").bytes();
  }
  static Bytes joinPayload(uint32_t gameId, int players) {
    Payload payload;
    payload.u32(gameId).u8(static_cast<uint8_t>(players));
    for (int i = 0; i < players; ++i) payload.str("p" + std::to_string(i));
    return payload.bytes();
  }
  static Bytes statePayload(uint8_t slot, uint32_t data1) {
    PlayerState state;
    state.flags = 0x80;  // long block
    state.slot = slot;
    state.data1 = data1;
    ByteBuffer blocks;
    writePlayerState(blocks, state);
    writePlayerState(blocks, state);
    const auto bytes = blocks.unread();
    return {bytes.begin(), bytes.end()};
  }

  // Whether a chat line with text is among frames.
  static bool hasChat(const std::vector<ReceivedFrame>& frames, const std::string& text) {
    for (const ReceivedFrame& frame : frames) {
      if (frame.type == MsgChat && frame.payload == textBytes(text)) return true;
    }
    return false;
  }
  // Sends a game-time echo and reads up to its answer: whatever the server
  // sent the client before the echo was served.
  static std::vector<ReceivedFrame> sync(TestClient& client) {
    if (!client.sendFrame(MsgGameTime)) return {};
    return until(client, MsgGameTime);
  }

  TempFolder folder_;
  ServerProcess server_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(GameRulesProcess, JoinsInALoopKeepAGameForTwoWithinItsSizeAndSlots) {
  TestClient* host = named(1, "host");
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(host->sendFrame(MsgCreateGame, createPayload(2, "Duel")));
  ASSERT_FALSE(until(*host, MsgPlayerInfo).empty());
  std::vector<TestClient*> joiners;
  for (int octet = 2; octet < 10; ++octet) {
    joiners.push_back(named(octet, "j" + std::to_string(octet)));
    ASSERT_NE(joiners.back(), nullptr);
  }

  // Every joiner brings 255 players, three rounds over. The first join
  // overshoots the game for 2 to 256 players (slots 0 .. 255); every other
  // one finds it full, and the first joiner comes back only as a member.
  constexpr int kRounds = 3;
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (TestClient* joiner : joiners) {
      ASSERT_TRUE(joiner->sendFrame(MsgJoinGame, joinPayload(host->id(), 255)));
      const std::vector<ReceivedFrame> frames = until(*joiner, MsgJoinGame);
      ASSERT_FALSE(frames.empty());
      (frames.back().payload.at(0) == kStatusAccepted ? accepted : refused) += 1;
      joiner->receiveAll(50);  // the notices of an accepted join
    }
  }
  std::multiset<int> slots = {0};  // the host's own player
  for (const ReceivedFrame& frame : host->receiveAll(300)) {
    if (frame.type == MsgPlayerInfo) slots.insert(frame.payload.at(0));
  }
  EXPECT_EQ(slots.size(), 256u) << "one overshoot from 1 player: 1 + 255";
  EXPECT_EQ(std::set<int>(slots.begin(), slots.end()).size(), slots.size()) << "a slot byte wrapped";
  // The first joiner is admitted once and then comes back as a member.
  EXPECT_EQ(accepted, kRounds);
  EXPECT_EQ(refused, kRounds * 7);
  EXPECT_TRUE(server_.waitForLogCount("srv w host:Duel is already full;", kRounds * 7));

  TestClient* lister = named(20, "lister");
  ASSERT_NE(lister, nullptr);
  ASSERT_TRUE(lister->sendFrame(MsgListGames));
  for (const ReceivedFrame& frame : lister->receiveAll(300)) EXPECT_NE(frame.type, MsgListGames) << "a full game is listed";
}

TEST_F(GameRulesProcess, AStateForAnotherMembersSlotLeavesItsStoredStateAlone) {
  TestClient* alice = named(1, "alice");
  TestClient* bob = named(2, "bob");
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(bob, nullptr);
  ASSERT_TRUE(alice->sendFrame(MsgCreateGame, createPayload(4, "Duel")));
  ASSERT_FALSE(until(*alice, MsgPlayerInfo).empty());  // slot 0
  ASSERT_TRUE(bob->sendFrame(MsgJoinGame, joinPayload(alice->id(), 1)));
  ASSERT_FALSE(until(*bob, MsgJoinGame).empty());
  bob->receiveAll(100);  // the notices of slots 0 and 1
  ASSERT_FALSE(until(*alice, MsgPlayerInfo).empty());

  ASSERT_TRUE(bob->sendFrame(MsgPlayerState, statePayload(1, 11)));
  ASSERT_FALSE(until(*alice, MsgPlayerState).empty()) << "bob's own state is relayed";
  ASSERT_TRUE(alice->sendFrame(MsgPlayerState, statePayload(1, 666)));
  ASSERT_TRUE(server_.waitForLog("srv w Player state of alice<127.0.3.1> for slot 1 of alice:Duel refused"));

  bob->reset();
  ASSERT_TRUE(server_.waitForLog("User bob<127.0.3.2> lost connection"));
  TestClient* back = named(2, "bob");
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(back->sendFrame(MsgJoinGame, joinPayload(alice->id(), 1)));
  std::vector<uint32_t> replayed;
  for (const ReceivedFrame& frame : until(*back, MsgStartGame)) {
    if (frame.type != MsgPlayerState) continue;
    ByteBuffer block;
    block.append(frame.payload.data(), frame.payload.size());
    PlayerState state;
    readPlayerState(block, state);
    replayed.push_back(state.data1);
  }
  EXPECT_EQ(replayed, (std::vector<uint32_t>{0, 11})) << "slots 0 and 1 as their owners left them";
}

// C joins game X, then game Y; then X's creator finishes X. The second
// join takes C out of X first, so C hears only Y, X's end does not concern
// C, and C's chat and leave go to Y.
TEST_F(GameRulesProcess, AJoinFromAnotherGameLeavesItFirst) {
  TestClient* xHost = named(1, "xhost");
  TestClient* yHost = named(2, "yhost");
  TestClient* c = named(3, "c");
  TestClient* lobby = named(4, "lobby");  // stays in General_chat
  ASSERT_TRUE(xHost && yHost && c && lobby);
  ASSERT_TRUE(xHost->sendFrame(MsgCreateGame, createPayload(4, "X")));
  ASSERT_FALSE(until(*xHost, MsgPlayerInfo).empty());
  ASSERT_TRUE(yHost->sendFrame(MsgCreateGame, createPayload(4, "Y")));
  ASSERT_FALSE(until(*yHost, MsgPlayerInfo).empty());
  ASSERT_TRUE(c->sendFrame(MsgJoinGame, joinPayload(xHost->id(), 1)));
  ASSERT_FALSE(until(*c, MsgJoinGame).empty());
  ASSERT_FALSE(until(*xHost, MsgPlayerInfo).empty());  // C's player, slot 1 of X

  const Bytes slot1 = {1, 0, 0, 0};
  ASSERT_TRUE(c->sendFrame(MsgJoinGame, joinPayload(yHost->id(), 1)));
  const std::vector<ReceivedFrame> joining = until(*c, MsgJoinGame);
  ASSERT_FALSE(joining.empty());
  EXPECT_EQ(joining.back().payload.at(0), kStatusAccepted);
  bool leftX = false;
  for (const ReceivedFrame& frame : joining) leftX |= frame.type == MsgPlayerLeft && frame.payload == slot1;
  EXPECT_TRUE(leftX) << "C's player left X before C was let into Y";
  const std::vector<ReceivedFrame> xHears = until(*xHost, MsgPlayerLeft);
  EXPECT_TRUE(!xHears.empty() && xHears.back().payload == slot1) << "X's creator was not told";
  ASSERT_FALSE(until(*yHost, MsgPlayerInfo).empty());
  EXPECT_TRUE(server_.waitForLog("srv   User 127.0.3.3 exited game xhost:X"));

  // C hears Y and no longer X.
  ASSERT_TRUE(xHost->sendFrame(MsgChat, textBytes("in X")));
  ASSERT_FALSE(sync(*xHost).empty());
  ASSERT_TRUE(yHost->sendFrame(MsgChat, textBytes("in Y")));
  ASSERT_FALSE(sync(*yHost).empty());
  std::vector<ReceivedFrame> heard = sync(*c);
  EXPECT_TRUE(hasChat(heard, "in Y"));
  EXPECT_FALSE(hasChat(heard, "in X")) << "C is in two rooms";

  // X ends; C is not sent back to General_chat, and its chat goes to Y.
  ASSERT_TRUE(xHost->sendFrame(MsgLeaveGame));
  ASSERT_FALSE(until(*xHost, MsgLeaveGame).empty());
  ASSERT_TRUE(c->sendFrame(MsgChat, textBytes("from C")));
  heard = sync(*c);
  for (const ReceivedFrame& frame : heard) EXPECT_NE(frame.type, MsgLeaveGame) << "C was still a player in X";
  EXPECT_TRUE(hasChat(until(*yHost, MsgChat), "from C"));
  EXPECT_FALSE(hasChat(sync(*lobby), "from C")) << "C's chat went to General_chat";

  // C's leave is a leave of Y.
  ASSERT_TRUE(c->sendFrame(MsgLeaveGame));
  const std::vector<ReceivedFrame> leaving = until(*c, MsgPlayerLeft);
  EXPECT_TRUE(!leaving.empty() && leaving.back().payload == slot1) << "C's leave was refused";
  const std::vector<ReceivedFrame> yHears = until(*yHost, MsgPlayerLeft);
  EXPECT_TRUE(!yHears.empty() && yHears.back().payload == slot1) << "Y's creator was not told";
  EXPECT_EQ(server_.countInLog("tries to remove itself from the general chat"), 0);
}

}  // namespace
