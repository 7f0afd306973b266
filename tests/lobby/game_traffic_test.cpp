// In-game traffic: relays, stored player states (a member's own slots only)
// and the game time.
#include <regex>

#include "common/frame.h"
#include "common/little_endian.h"
#include "games/game_blocks.h"
#include "lobby_server_fixture.h"

namespace {

using TrafficTest = LobbyServerTest;

// Reads the last four bytes of an answer as a little-endian number, because the game time is
// appended after the echoed request payload. The payload must hold at least four bytes, or the
// pointer would land before its start.
int32_t timeAtEnd(const ReceivedFrame& answer) {
  return decodeLittleEndian<int32_t>(answer.payload.data() + answer.payload.size() - 4);
}

// Feeds one request per case and checks the raw answer. The answer is the request's payload with a
// three-byte header before it and four bytes of time behind it, so it is seven bytes longer than
// the payload. A payload of kMaxFrameBytes - 7 therefore makes an answer of exactly
// kMaxFrameBytes, and one byte more is too long and gets no answer.
TEST_F(TrafficTest, GameTimeAnswerCarriesItsRealLength) {
  const int peer = addPeer("10.0.0.4");
  const struct {
    size_t payloadBytes;
    bool answered;
  } cases[] = {{0, true}, {2, true}, {kMaxFrameBytes - 7, true}, {kMaxFrameBytes - 6, false}, {kMaxPayloadBytes, false}};
  for (const auto& c : cases) {
    Bytes payload(c.payloadBytes);
    // The bytes differ from their neighbours and wrap at 256 (index 37 gives 259, stored as 3), so
    // an echo that is shifted or cut would not compare equal.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    feed(peer, frameBytes(MsgGameTime, payload));
    lobbyPass();
    // A copy leaves the output in place: takeOutput() below parses the same bytes again and then
    // discards them, so the next case starts with an empty output.
    const auto bytes = connection(peer).output.unreadCopy();
    if (!c.answered) {
      EXPECT_TRUE(bytes.empty()) << c.payloadBytes;
      continue;
    }
    // Asserted, not just expected, since the next line reads two bytes that an empty answer would
    // not have. The length field counts the whole frame, header included.
    ASSERT_EQ(bytes.size(), c.payloadBytes + 7) << c.payloadBytes;
    EXPECT_EQ(decodeLittleEndian<uint16_t>(bytes.data()), c.payloadBytes + 7);
    const auto answers = takeOutput(peer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, MsgGameTime);
    EXPECT_EQ(Bytes(answers[0].payload.begin(), answers[0].payload.end() - 4), payload);
    const int32_t gameTime = timeAtEnd(answers[0]);
    // The timer is read after the answer was made, so it is an upper bound for the time sent.
    EXPECT_GE(gameTime, 0);
    EXPECT_LE(gameTime, server_.timer.elapsed());
  }
  // One line for each of the two cases without an answer. This peer never set a name, and the text
  // looked for has two spaces in a row.
  EXPECT_EQ(countInLog("srv w Game time answer for  dropped"), 2);
}

// The length field says 0, yet the four bytes behind the type count as payload. The answer must
// carry the real length instead of copying the 0: 3 + 4 + 4 = 11.
TEST_F(TrafficTest, GameTimeAnswerToALengthZeroFrame) {
  const int peer = addPeer("10.0.0.4");
  feed(peer, Bytes{0, 0, MsgGameTime, 'a', 'b', 'c', 'd'});
  lobbyPass();
  const auto bytes = connection(peer).output.unreadCopy();
  ASSERT_EQ(bytes.size(), 11u);
  // The last four bytes are the game time, so only the header and the echo are compared.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 7), (Bytes{11, 0, MsgGameTime, 'a', 'b', 'c', 'd'}));
}

// The relay must write the counted size into the header: three header bytes and "hi" make 5.
// Passing the 0 on would leave the receiver without the frame's length.
TEST_F(TrafficTest, ChatCutByALengthZeroIsRelayedWithItsRealSize) {
  const int sender = addPeer("10.0.0.4");
  const int other = addPeer("10.0.0.5");
  feed(sender, Bytes{0, 0, MsgChat, 'h', 'i'});
  lobbyPass();
  const auto relayed = connection(other).output.unreadCopy();
  EXPECT_EQ(Bytes(relayed.begin(), relayed.end()), (Bytes{5, 0, MsgChat, 'h', 'i'}));
}

// Sends one report with a time and one without a payload, then parses both lines back out of the
// log. The difference is signed: Real 1000 with Rec 1200 has to show -200.
TEST_F(TrafficTest, TimeReportIsLoggedAgainstTheGameTime) {
  const int peer = addPeer("10.0.0.4");
  server_.users.setName(userOf(peer), "Bob");
  feed(peer, frameBytes(MsgTimeReport, Payload().i32(1200).bytes()));
  lobbyPass();
  feed(peer, frameBytes(MsgTimeReport));
  lobbyPass();
  // Kept in a variable because the regex matches point into this string and must not outlive it.
  const std::string log = logText();
  const std::regex line(R"(User Bob, Real (\d+), Rec (-?\d+), Dif\(real-rec\) (-?\d+))");
  std::vector<std::array<long, 3>> reports;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    reports.push_back({std::stol((*it)[1]), std::stol((*it)[2]), std::stol((*it)[3])});
  }
  // Guards the indexing below: a line that is missing or worded differently ends the test here.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0][1], 1200);
  EXPECT_EQ(reports[1][1], 0) << "a report without payload reads 0";
  // Checked against the logged Real value, so the test does not depend on when the report was
  // handled.
  for (const auto& report : reports) EXPECT_EQ(report[0] - report[1], report[2]);
  EXPECT_TRUE(takeOutput(peer).empty());
}

TEST_F(TrafficTest, ChatGoesToTheOtherMembersOnly) {
  const int sender = addPeer("10.0.0.4");
  const int second = addPeer("10.0.0.5");
  const int third = addPeer("10.0.0.6");
  const Bytes chat = frameBytes(MsgChat, textBytes("hi all"));
  feed(sender, chat);
  lobbyPass();
  EXPECT_TRUE(connection(sender).output.unreadCopy().empty());
  for (const int other : {second, third}) {
    // Raw bytes are compared, so the header has to arrive unchanged as well, and anything queued
    // for this peer before the chat would fail the test.
    const auto bytes = connection(other).output.unreadCopy();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), chat);
  }
}

// A player state frame: the block naming `slot`, then the block to store
// naming `storedSlot` (none when storedSlot is negative).
Bytes stateFrame(uint8_t slot, int storedSlot, uint32_t data1) {
  PlayerState names;
  names.flags = 0x10;  // short block
  names.slot = slot;
  ByteBuffer blocks;
  writePlayerState(blocks, names);
  // The parameter is an int so that -1 can stand for "no second block"; the cast below is reached
  // only for real slots.
  if (storedSlot >= 0) {
    PlayerState stored;
    stored.flags = 0x80;  // long block
    stored.slot = static_cast<uint8_t>(storedSlot);
    stored.data1 = data1;
    stored.extra3 = 99;
    writePlayerState(blocks, stored);
  }
  return frameBytes(MsgPlayerState, blocks.unread());
}

// Alice's game "Duel": her player in slot 0, Bob's two in slots 1 and 2.
class PlayerStateTest : public LobbyServerTest {
 protected:
  void SetUp() override {
    // The base opens the lobby and its log, and addPeer() needs both.
    LobbyServerTest::SetUp();
    alice_ = addPeer("10.0.0.4");
    bob_ = addPeer("10.0.0.5");
    server_.users.setName(userOf(alice_), "Alice");
    server_.users.setName(userOf(bob_), "Bob");
    aliceId_ = userOf(alice_).id;
    Payload create;
    create.i32(4).i32(1).i32(0).u32(0).str("Duel").str("").i32(0).u8(1).str("a");
    feed(alice_, frameBytes(MsgCreateGame, create.bytes()));
    lobbyPass();
    // The count of 2 is followed by two names, which take the next free slots, 1 and 2.
    feed(bob_, frameBytes(MsgJoinGame, Payload().u32(aliceId_).u8(2).str("b").str("c").bytes()));
    lobbyPass();
    // Drops what creating and joining queued, so that a test sees only the traffic it causes
    // itself.
    takeOutput(alice_);
    takeOutput(bob_);
  }
  // Valid only while the game exists: findGame() gives null once Alice has finished it.
  Game& game() { return *server_.findGame(aliceId_); }

  int alice_ = -1;
  int bob_ = -1;
  uint32_t aliceId_ = 0;
};

// Runs each pair of slots through Bob's connection and checks four places: the stored states,
// Alice's output, Bob's output and the log. Both blocks must name a slot of his own for the state
// to be stored.
TEST_F(PlayerStateTest, OnlyASlotOfTheSendersOwnIsStoredAndRelayed) {
  const struct {
    const char* name;
    uint8_t slot;
    int storedSlot;
    bool taken;
    bool relayed;
  } cases[] = {
      {"own slot", 1, 1, true, true},
      {"own second slot", 2, 2, true, true},
      {"one block only", 1, -1, true, true},
      {"another member's slot", 0, 0, false, false},
      {"own slot, stored block naming another's", 1, 0, false, false},
      {"another's slot, stored block naming its own", 0, 1, false, false},
      {"slot without a player: relayed, stored nowhere", 9, 9, false, true},
  };
  game().players.at(0).state.data1 = 5;  // Alice's, to be kept
  int refused = 0;
  // Raised before each frame, so the cases send 101, 102 and so on, and a value left by an earlier
  // case cannot pass for the present one.
  uint32_t data1 = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = stateFrame(c.slot, c.storedSlot, ++data1);
    feed(bob_, frame);
    lobbyPass();
    refused += c.relayed ? 0 : 1;

    ASSERT_EQ(game().players.size(), 3u) << "a state never makes a player";
    EXPECT_EQ(game().players.at(0).state.data1, 5u);
    const std::vector<ReceivedFrame> relayed = takeOutput(alice_);
    if (c.taken) {
      const PlayerState& state = game().players.at(c.slot).state;
      // The first case leaves 0x80 in slot 1. The third sends no block to store for that slot, and
      // the flags must then read 0 instead of keeping the old value.
      EXPECT_EQ(state.flags, c.storedSlot < 0 ? 0u : 0x80u);
      if (c.storedSlot >= 0) {
        EXPECT_EQ(state.data1, data1);
      }
    } else {
      // All slots are searched, because a state wrongly accepted could land in the slot of either
      // block.
      for (const auto& [slot, player] : game().players) EXPECT_NE(player.state.data1, data1) << slot;
    }
    if (c.relayed) {
      ASSERT_EQ(relayed.size(), 1u);
      EXPECT_EQ(frameBytes(relayed[0].type, relayed[0].payload), frame);
    } else {
      EXPECT_TRUE(relayed.empty());
    }
    EXPECT_TRUE(takeOutput(bob_).empty());
    // The count is compared after every case, so a warning for an accepted frame, or for the one
    // naming slot 9, is noticed at once.
    EXPECT_EQ(countInLog("srv w Player state of Bob<10.0.0.5> for slot "), refused);
  }
  // All three refusals name slot 0, the foreign one, whichever of the two blocks carried it.
  EXPECT_EQ(countInLog("srv w Player state of Bob<10.0.0.5> for slot 0 of Alice:Duel refused: the slot is not its own"),
            3);
}

// General_chat never replays a state and never tells a client its slot:
// every state is relayed as before, and only the sender's own is stored.
TEST_F(LobbyServerTest, GeneralChatRelaysEveryStateAndStoresOnlyTheSendersOwn) {
  const int sender = addPeer("10.0.0.4");
  const int other = addPeer("10.0.0.5");
  // The server's player is in slot 0, the two peers' in slots 1 and 2;
  // slot 9 has no player.
  const struct {
    uint8_t slot;
    bool stored;
  } cases[] = {{1, true}, {2, false}, {9, false}};
  uint32_t data1 = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.slot});
    const Bytes frame = stateFrame(c.slot, c.slot, ++data1);
    feed(sender, frame);
    lobbyPass();
    const Game* chat = server_.findGame(kGeneralChatId);
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(chat->players.size(), 3u) << "a state never makes a player";
    // After the second frame slot 1 still holds 71 while data1 is 72, so the comparison is false,
    // as expected for a state that is not stored.
    EXPECT_EQ(chat->players.at(1).state.data1 == data1, c.stored);
    EXPECT_NE(chat->players.at(2).state.data1, data1) << "another member's state is never overwritten";
    const std::vector<ReceivedFrame> relayed = takeOutput(other);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(frameBytes(relayed[0].type, relayed[0].payload), frame);
    EXPECT_TRUE(takeOutput(sender).empty());
  }
  // Unlike in a created game, a foreign slot is normal here and must not fill the log with
  // warnings.
  EXPECT_EQ(countInLog("refused: the slot is not its own"), 0);
}

TEST_F(PlayerStateTest, AnotherMembersStateIsNotReplayedWhenItComesBack) {
  feed(bob_, stateFrame(1, 1, 11));
  lobbyPass();
  // Alice names Bob's slot. If this were stored, the replay below would show 666 in place of 11.
  feed(alice_, stateFrame(1, 1, 666));
  lobbyPass();
  EXPECT_TRUE(takeOutput(bob_).empty()) << "not relayed";

  net_.removeConnection(bob_);
  lobbyPass();
  // The same address gives the same user id, which is how the lobby knows Bob again.
  const int back = addPeer("10.0.0.5");
  takeOutput(back);
  feed(back, frameBytes(MsgJoinGame, Payload().u32(aliceId_).u8(1).str("b").bytes()));
  lobbyPass();
  std::vector<uint32_t> replayed;
  for (const ReceivedFrame& frame : takeOutput(back)) {
    // Joining also queues frames of other types, which are skipped here.
    if (frame.type != MsgPlayerState) continue;
    ByteBuffer block;
    block.append(frame.payload.data(), frame.payload.size());
    PlayerState state;
    readPlayerState(block, state);
    replayed.push_back(state.data1);
  }
  // Slots 0 and 2 never received a state and replay as 0.
  EXPECT_EQ(replayed, (std::vector<uint32_t>{0, 11, 0})) << "slots 0, 1, 2";
}

TEST_F(TrafficTest, TrafficAfterTheGameWasFinishedMakesNoGame) {
  // Bob leaves Alice's game, which keeps his currentGame; Alice finishes it.
  const int alice = addPeer("10.0.0.4");
  const int bob = addPeer("10.0.0.5");
  const int carol = addPeer("10.0.0.6");
  const uint32_t aliceId = userOf(alice).id;
  Payload create;
  create.i32(4).i32(1).i32(0).u32(0).str("Duel").str("").i32(0).u8(1).str("a");
  feed(alice, frameBytes(MsgCreateGame, create.bytes()));
  lobbyPass();
  feed(bob, frameBytes(MsgJoinGame, Payload().u32(aliceId).u8(1).str("b").bytes()));
  lobbyPass();
  feed(bob, frameBytes(MsgLeaveGame));
  lobbyPass();
  feed(alice, frameBytes(MsgLeaveGame));
  lobbyPass();
  // The precondition of the test: Bob still points at a game that is gone, so his frames look up
  // an id without a game.
  ASSERT_EQ(userOf(bob).currentGame, aliceId);
  takeOutput(bob);

  for (const Bytes& frame : {frameBytes(MsgChat, textBytes("anyone?")), frameBytes(MsgPlayerState, Bytes(34, 0)),
                             frameBytes(MsgGameTime), frameBytes(MsgTimeReport)}) {
    feed(bob, frame);
    lobbyPass();
  }
  // Handling those frames must not insert an empty game under the old id.
  EXPECT_EQ(server_.findGame(aliceId), nullptr);
  const auto answers = takeOutput(bob);
  // The game time needs no game and is answered; the other three frames get no reply.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].type, MsgGameTime);

  // Alice's requests find no game of hers, so nothing can be listed or
  // joined under her id.
  feed(alice, frameBytes(MsgSetGameParams, Payload().i32(5).i32(1).i32(0).u32(0).str("T").str("").i32(0).bytes()));
  lobbyPass();
  EXPECT_EQ(countInLog("tries to set parameters for a non existing game"), 1);
  takeOutput(carol);
  feed(carol, frameBytes(MsgListGames));
  lobbyPass();
  EXPECT_TRUE(takeOutput(carol).empty());
  feed(carol, frameBytes(MsgJoinGame, Payload().u32(aliceId).u8(1).str("c").bytes()));
  lobbyPass();
  // A user is in one room at a time, so still being in General_chat shows that the join failed.
  EXPECT_TRUE(server_.findGame(kGeneralChatId)->isMember(userOf(carol).id));
}

}  // namespace
