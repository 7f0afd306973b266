// A connection's turn in a pass: a bounded run of its frames, cut and
// dispatched in their order, ended early by a frame the flood gate holds,
// an incomplete frame, a goodbye or a corrupt header; and the turns of
// several connections taking their place one after another in each pass.
//
// The senders chat in General_chat and a reader there sees the relayed
// lines, so what a turn served stays visible even after its connection is
// gone.
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "common/frame.h"
#include "lobby/frame_cutter.h"
#include "lobby_server_fixture.h"

namespace {

using TurnTest = LobbyServerTest;

Bytes chatLine(const std::string& text, size_t bytes = 0) {
  std::string padded = text;
  padded.resize(std::max(padded.size(), bytes), '.');
  return frameBytes(MsgChat, textBytes(padded));
}

std::string lineName(char sender, int number) { return std::string(1, sender) + std::to_string(number); }

// Lines first..first+count-1 of sender, as the reader sees them.
std::vector<std::string> lines(char sender, int first, int count) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) names.push_back(lineName(sender, i));
  return names;
}

// The lines of senders 'a', 'b' and 's' in frames, cut at the first '.'
// of their padding; the server's own notices ("%s is gone") are left out.
std::vector<std::string> chatTexts(const std::vector<ReceivedFrame>& frames) {
  std::vector<std::string> texts;
  for (const ReceivedFrame& frame : frames) {
    if (frame.type != MsgChat) continue;
    const std::string text = frame.text();
    if (text.size() < 2 || std::string("abs").find(text[0]) == std::string::npos || !std::isdigit(text[1])) continue;
    texts.push_back(text.substr(0, text.find('.')));
  }
  return texts;
}

void limitsOff(Limits& limits) {
  limits.framesPerSecond = 0;
  limits.lobbyBytesPerSecond = 0;
  limits.lobbyChatPerSecond = 0;
}

const Bytes kGoodbye = frameBytes(MsgDisconnect);
const Bytes kCorrupt{1, 0, MsgChat};  // a length shorter than its own header

struct TurnCase {
  const char* name;
  std::function<void(Limits&)> limits;
  // What the sender's input holds: lines 0..lines-1 of lineBytes each,
  // with tail inserted before line tailAt.
  int lines;
  size_t lineBytes;
  int tailAt;
  Bytes tail;
  // Lines the reader gets in each pass, and whether each pass reports a
  // frame still pending.
  std::vector<int> servedPerPass;
  std::vector<bool> pendingPerPass;
  bool connectionGone;
};

TEST_F(TurnTest, ATurnIsBoundedAndEndsWhereItMust) {
  constexpr int kBound = ServerManager::kMaxFramesPerTurn;
  // 1 000-byte lines (1 003 bytes a frame): the turn ends with the first
  // that reaches the byte bound.
  constexpr size_t kBigFrameBytes = 1003;
  constexpr int kBigPerTurn = static_cast<int>((ServerManager::kMaxTurnBytes + kBigFrameBytes - 1) / kBigFrameBytes);
  static_assert((kBigPerTurn - 1) * kBigFrameBytes < ServerManager::kMaxTurnBytes &&
                kBigPerTurn * kBigFrameBytes >= ServerManager::kMaxTurnBytes && kBigPerTurn < kBound);
  constexpr int kBigLines = 2 * kBigPerTurn + 2;
  const std::vector<TurnCase> cases = {
      {"small frames: at most the frame bound a pass, in order", limitsOff, 2 * kBound + 8, 0, -1, {},
       {kBound, kBound, 8, 0}, {true, true, false, false}, false},
      {"large frames: the byte bound", limitsOff, kBigLines, 1000, -1, {},
       {kBigPerTurn, kBigPerTurn, kBigLines - 2 * kBigPerTurn, 0}, {true, true, false, false}, false},
      {"an incomplete frame ends the turn", limitsOff, 3, 0, 3, Bytes(kGoodbye.begin(), kGoodbye.begin() + 2),
       {3, 0}, {false, false}, false},
      {"a goodbye mid-turn ends it", limitsOff, 6, 0, 3, kGoodbye, {3, 0}, {false, false}, true},
      {"a corrupt frame mid-turn removes the connection after the frames before it", limitsOff, 6, 0, 3,
       kCorrupt, {3, 0}, {false, false}, true},
      // Last: its held frames go on once a later case loosens the limits.
      {"a frame the flood gate holds ends the turn",
       [](Limits& limits) {
         limitsOff(limits);
         limits.framesPerSecond = 1;
         limits.frameBurst = 5;
       },
       10, 0, -1, {}, {5, 0}, {false, false}, false},
  };
  int lastOctet = 10;
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.settings.limits = Limits{};
    c.limits(server_.settings.limits);
    server_.applySettings();
    const int reader = addPeer("10.0.2." + std::to_string(++lastOctet));
    const int sender = addPeer("10.0.2." + std::to_string(++lastOctet));
    Bytes fed;
    for (int i = 0; i < c.lines; ++i) {
      if (i == c.tailAt) fed.insert(fed.end(), c.tail.begin(), c.tail.end());
      const Bytes line = chatLine(lineName('s', i), c.lineBytes);
      fed.insert(fed.end(), line.begin(), line.end());
    }
    if (c.tailAt == c.lines) fed.insert(fed.end(), c.tail.begin(), c.tail.end());
    feed(sender, fed);

    int served = 0;
    for (size_t pass = 0; pass < c.servedPerPass.size(); ++pass) {
      EXPECT_EQ(lobbyPass(), c.pendingPerPass[pass]) << "pass " << pass;
      EXPECT_EQ(chatTexts(takeOutput(reader)), lines('s', served, c.servedPerPass[pass])) << "pass " << pass;
      served += c.servedPerPass[pass];
    }
    const Connection* record = net_.findConnection(sender);
    EXPECT_EQ(record == nullptr, c.connectionGone);
    if (record != nullptr) takeOutput(sender);
  }
}

TEST_F(TurnTest, ACorruptFrameIsReportedOnceWithItsLength) {
  server_.settings.limits = Limits{};
  limitsOff(server_.settings.limits);
  server_.applySettings();
  const int sender = addPeer("10.0.0.4");
  server_.users.setName(userOf(sender), "Mallory");
  Bytes fed = chatLine("before");
  fed.insert(fed.end(), kCorrupt.begin(), kCorrupt.end());
  feed(sender, fed);
  lobbyPass();
  EXPECT_EQ(countInLog("User Mallory send an unknown packet with length 1"), 1);
}

// In every pass each sender has its turn in table order, so bursts of two
// senders reach a reader interleaved turn by turn: neither waits for the
// other's whole burst, and each keeps its own order.
TEST_F(TurnTest, TwoConnectionsTakeTurnsInEveryPass) {
  constexpr int kBound = ServerManager::kMaxFramesPerTurn;
  constexpr int kLines = 2 * kBound + 8;
  server_.settings.limits = Limits{};
  limitsOff(server_.settings.limits);
  server_.applySettings();
  const int reader = addPeer("10.0.0.3");
  const int first = addPeer("10.0.0.4");
  const int second = addPeer("10.0.0.5");
  ASSERT_LT(first, second) << "the table walks sockets in ascending order";
  for (int i = 0; i < kLines; ++i) {
    feed(first, chatLine(lineName('a', i)));
    feed(second, chatLine(lineName('b', i)));
  }

  std::vector<std::string> seen;
  int pass = 0;
  for (int done = 0; done < kLines; done += kBound, ++pass) {
    const int count = std::min(kBound, kLines - done);
    EXPECT_EQ(lobbyPass(), done + count < kLines) << "pass " << pass;
    std::vector<std::string> expected = lines('a', done, count);
    for (const std::string& line : lines('b', done, count)) expected.push_back(line);
    EXPECT_EQ(chatTexts(takeOutput(reader)), expected) << "pass " << pass;
  }
  EXPECT_FALSE(lobbyPass());
  EXPECT_TRUE(takeOutput(reader).empty());
  // Each sender got the other's lines, in the same turns.
  EXPECT_EQ(chatTexts(takeOutput(first)).size(), size_t{kLines});
  EXPECT_EQ(chatTexts(takeOutput(second)).size(), size_t{kLines});
}

// Turns of several busy connections fill a pass with frames, so a hold of
// output ends on the frames it gathered, not only on its passes: what
// waits for each member stays bounded, and every answer still arrives, in
// the order of its request.
TEST_F(TurnTest, HeldOutputIsBoundedByTheFramesServed) {
  constexpr int kPeers = 4;
  constexpr int kRequests = 20 * ServerManager::kMaxFramesPerTurn;
  constexpr int kMaxPasses = 200;
  constexpr size_t kAnswerBytes = 3 + 2 + 4;  // the request's 2 bytes, the game time
  // The frames of one hold, and those of the pass that ends it.
  constexpr size_t kMaxQueued = ServerManager::kMaxHeldFrames + 2 * kPeers * ServerManager::kMaxFramesPerTurn;
  static_assert(kMaxQueued < ServerManager::kMaxHeldPasses * kPeers * ServerManager::kMaxFramesPerTurn,
                "the bound on passes alone would not hold it");
  server_.settings.limits = Limits{};
  limitsOff(server_.settings.limits);
  server_.applySettings();
  std::vector<int> peers;
  std::vector<int> far;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(addPeer("10.0.3." + std::to_string(i + 1)));
    far.push_back(peerEnds_.back());
  }
  for (const int peer : peers) {
    for (int i = 0; i < kRequests; ++i) {
      feed(peer, frameBytes(MsgGameTime, Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}));
    }
  }

  std::vector<Bytes> received(kPeers);
  bool framesPending = true;
  size_t mostQueued = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    ASSERT_TRUE(server_.runPass(framesPending));
    size_t queued = 0;
    for (int i = 0; i < kPeers; ++i) {
      queued += connection(peers[size_t(i)]).output.unreadSize() / kAnswerBytes;
      uint8_t chunk[4096];
      ssize_t got = 0;
      while ((got = ::recv(far[size_t(i)], chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
        received[size_t(i)].insert(received[size_t(i)].end(), chunk, chunk + got);
      }
    }
    mostQueued = std::max(mostQueued, queued);
    if (!framesPending && queued == 0) break;
  }
  EXPECT_LE(mostQueued, kMaxQueued);
  for (int i = 0; i < kPeers; ++i) {
    const std::vector<ReceivedFrame> answers = framesIn(received[size_t(i)]);
    ASSERT_EQ(answers.size(), size_t{kRequests}) << "peer " << i;
    for (int n = 0; n < kRequests; ++n) {
      ASSERT_EQ(answers[size_t(n)].payload[0] | answers[size_t(n)].payload[1] << 8, n) << "peer " << i;
    }
  }
}

// What a pass serves leaves in that pass unless a complete frame is still
// waiting: frames that keep arriving, however many a pass serves (up to a
// whole turn), start no hold, so the next frame's answer leaves with the
// pass that serves it, in order after the others.
TEST_F(TurnTest, OutputOfFramesArrivingSteadilyLeavesInThePassThatServedThem) {
  constexpr int kTurn = ServerManager::kMaxFramesPerTurn;
  server_.settings.limits = Limits{};
  limitsOff(server_.settings.limits);
  server_.applySettings();
  addPeer("10.0.0.4");
  const int far = peerEnds_.back();
  const auto request = [](int i) { return frameBytes(MsgGameTime, Bytes{static_cast<uint8_t>(i)}); };
  const auto arrived = [far] {
    Bytes bytes;
    uint8_t chunk[4096];
    ssize_t got = 0;
    while ((got = ::recv(far, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    return framesIn(bytes);
  };
  int next = 0;
  std::vector<ReceivedFrame> answers;
  bool framesPending = false;
  for (const int frames : {kTurn, 16, 1, kTurn, 2}) {
    // Sent by the peer, so that the wait finds its socket ready.
    Bytes fed;
    for (int i = 0; i < frames; ++i) {
      const Bytes one = request(next++);
      fed.insert(fed.end(), one.begin(), one.end());
    }
    ASSERT_EQ(::send(far, fed.data(), fed.size(), 0), static_cast<ssize_t>(fed.size()));
    ASSERT_TRUE(server_.runPass(framesPending));
    ASSERT_FALSE(framesPending) << "the turn took every frame";
    const std::vector<ReceivedFrame> sent = arrived();
    ASSERT_EQ(sent.size(), size_t(frames)) << "a pass of " << frames << " frames after " << next - frames;
    answers.insert(answers.end(), sent.begin(), sent.end());
  }
  for (int i = 0; i < next; ++i) EXPECT_EQ(answers[size_t(i)].payload[0], i % 256);
}

}  // namespace

// The relays of a turn are gathered and leave together, but never ahead of
// or behind what the turn's other frames send: each member sees exactly
// the frames, in the order, of a relay per frame, and each frame counts as
// one delivery per member it reaches.
TEST_F(TurnTest, GatheredRelaysKeepTheirPlaceAmongTheTurnsOtherFrames) {
  server_.settings.limits = Limits{};
  limitsOff(server_.settings.limits);
  server_.applySettings();
  const int reader = addPeer("10.0.4.1");
  const int first = addPeer("10.0.4.2");
  const int second = addPeer("10.0.4.3");
  const Bytes state = frameBytes(MsgPlayerState, Bytes(34, 0));
  Bytes fed;
  for (const Bytes& frame : {chatLine("s0"), chatLine("s1"), frameBytes(MsgSetName, Payload().str("Zed").bytes()), chatLine("s2"),
                             state, chatLine("s3")}) {
    fed.insert(fed.end(), frame.begin(), frame.end());
  }
  feed(first, fed);
  feed(second, chatLine("b0"));
  feed(second, chatLine("b1"));
  const uint64_t deliveriesBefore = net_.counters().deliveries;
  EXPECT_FALSE(lobbyPass());

  std::vector<std::string> seen;
  for (const ReceivedFrame& frame : takeOutput(reader)) {
    seen.push_back(frame.type == MsgPlayerState ? "state" : frame.text().substr(0, frame.text().find('.')));
  }
  const std::vector<std::string> expected = {"s0", "s1", "Zed joined", "s2", "state", "s3", "b0", "b1"};
  EXPECT_EQ(seen, expected);
  // Five relayed frames to two members, two to two, the notice to all three,
  // and the name's answer to its sender.
  EXPECT_EQ(net_.counters().deliveries - deliveriesBefore, uint64_t{5 * 2 + 2 * 2 + 3 + 1});
  takeOutput(first);
  takeOutput(second);
}
