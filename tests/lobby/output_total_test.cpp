// The output total as back-pressure, in fake time: once all queued output
// reaches OutputTotalMiB no frame is handled, whoever sends it; the
// senders' frames wait in their input, in order, and go on once the output
// has drained; output that does not drain makes room after the grace time.
// The lobby's passes alone run here, so nothing is sent unless a test
// takes it out of an output.
#include <string>
#include <vector>

#include "common/frame.h"
#include "lobby_server_fixture.h"

namespace {

constexpr int kLines = 40;
constexpr size_t kLineBytes = 30000;
constexpr size_t kTotalBytes = size_t{1} << 20;
constexpr int kPassBound = 400;

Bytes createPayload(const std::string& title) {
  return Payload().i32(8).i32(1).i32(0).u32(0).str(title).str("").i32(0).u8(1).str("p").bytes();
}

std::string lineText(int number) {
  std::string text = "line " + std::to_string(number) + " ";
  text.resize(kLineBytes, '.');
  return text;
}

class OutputTotalTest : public LobbyServerTest {
 protected:
  // Alice's game with Bob and Carol in it; every budget but the total far
  // out of reach. Alice then sends kLines long lines and a game-time
  // request behind them.
  void SetUp() override {
    LobbyServerTest::SetUp();
    Limits& limits = server_.settings.limits;
    limits.framesPerSecond = limits.frameBurst = 1000000;
    limits.lobbyBytesPerSecond = limits.lobbyBurstBytes = 1000000000;
    limits.userBytesPerSecond = limits.userBurstBytes = 1000000000;
    limits.gameBytesPerSecond = limits.gameBurstBytes = 1000000000;
    limits.outputTotalMiB = 1;
    server_.applySettings();
    alice_ = addPeer("10.0.0.4");
    bob_ = addPeer("10.0.0.5");
    carol_ = addPeer("10.0.0.6");
    const uint32_t game = userOf(alice_).id;
    send(alice_, MsgSetName, Payload().str("Alice").bytes());
    send(bob_, MsgSetName, Payload().str("Bob").bytes());
    send(carol_, MsgSetName, Payload().str("Carol").bytes());
    send(alice_, MsgCreateGame, createPayload("Room"));
    send(bob_, MsgJoinGame, Payload().u32(game).u8(1).str("b").bytes());
    send(carol_, MsgJoinGame, Payload().u32(game).u8(1).str("c").bytes());
    for (const int peer : {alice_, bob_, carol_}) takeOutput(peer);
    for (int i = 0; i < kLines; ++i) feed(alice_, frameBytes(MsgChat, textBytes(lineText(i))));
    feed(alice_, frameBytes(MsgGameTime, textBytes("after")));
  }
  void send(int peer, uint8_t type, const Bytes& payload) {
    feed(peer, frameBytes(type, payload));
    lobbyPass();
  }
  // Passes until Alice is held: a pass that leaves frames in her input and
  // none pending.
  void passUntilHeld() {
    for (int pass = 0; pass < kPassBound && lobbyPass(); ++pass) {
    }
  }
  std::vector<std::string> chatTexts(int peer) {
    std::vector<std::string> texts;
    for (const ReceivedFrame& frame : takeOutput(peer)) {
      if (frame.type == MsgChat) texts.push_back(frame.text());
    }
    return texts;
  }
  uint64_t heldByTotal() const {
    return server_.counters().heldBack[static_cast<size_t>(Budget::OutputTotal)].frames;
  }

  int alice_ = -1;
  int bob_ = -1;
  int carol_ = -1;
};

TEST_F(OutputTotalTest, SendersWaitAtTheTotalAndGoOnInOrderOnceItDrains) {
  passUntilHeld();
  // One frame, stored once for both members, may pass the total: the one
  // let in just below it.
  EXPECT_GE(net_.queuedOutputBytes(), kTotalBytes);
  EXPECT_LE(net_.queuedOutputBytes(), kTotalBytes + kLineBytes + 3);
  EXPECT_GE(heldByTotal(), 1u);
  EXPECT_FALSE(connection(alice_).input.unread().empty()) << "the rest waits in Alice's input";
  // Bob asks too: held as well, since his answer would add to the total.
  feed(bob_, frameBytes(MsgGameTime, textBytes("bob")));
  EXPECT_FALSE(lobbyPass()) << "held frames are not pending: the loop may wait";
  EXPECT_TRUE(connection(alice_).output.empty());

  std::vector<std::string> bobSaw;
  std::vector<std::string> carolSaw;
  std::vector<ReceivedFrame> bobAnswers;
  std::vector<ReceivedFrame> aliceAnswers;
  for (int pass = 0; pass < kPassBound && (bobAnswers.empty() || aliceAnswers.empty()); ++pass) {
    // The members take what they were sent, as sends would.
    for (const ReceivedFrame& frame : takeOutput(bob_)) {
      (frame.type == MsgChat ? bobSaw.push_back(frame.text()) : bobAnswers.push_back(frame));
    }
    for (const std::string& text : chatTexts(carol_)) carolSaw.push_back(text);
    for (const ReceivedFrame& frame : takeOutput(alice_)) aliceAnswers.push_back(frame);
    lobbyPass();
  }
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(lineText(i));
  EXPECT_EQ(bobSaw, lines) << "every line, in order";
  EXPECT_EQ(carolSaw, lines);
  ASSERT_EQ(aliceAnswers.size(), 1u) << "the request behind the lines";
  EXPECT_EQ(aliceAnswers[0].type, MsgGameTime);
  ASSERT_EQ(bobAnswers.size(), 1u);
  EXPECT_EQ(countInLog("Slow consumer removed"), 0) << "members that take their output stay";
}

TEST_F(OutputTotalTest, OutputThatDoesNotDrainMakesRoomAfterTheGrace) {
  passUntilHeld();
  const uint64_t held = heldByTotal();
  ASSERT_GE(held, 1u);
  clock_.advance(ServerManager::kOutputHoldGraceMs - 1);
  EXPECT_FALSE(lobbyPass());
  EXPECT_EQ(countInLog("Slow consumer removed"), 0) << "within the grace time";

  clock_.advance(1);
  lobbyPass();
  EXPECT_EQ(countInLog("Slow consumer removed"), 2) << "Bob and Carol hold every block";
  EXPECT_LT(net_.queuedOutputBytes(), kTotalBytes);
  // Alice goes on: her request behind the lines is answered.
  bool answered = false;
  for (int pass = 0; pass < kPassBound && !answered; ++pass) {
    lobbyPass();
    for (const ReceivedFrame& frame : takeOutput(alice_)) answered = answered || frame.type == MsgGameTime;
  }
  EXPECT_TRUE(answered);
}

}  // namespace
