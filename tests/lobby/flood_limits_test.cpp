// Flood limits in fake time: frames over a budget wait in their input, in
// order, and go on once the budget has refilled; nothing is dropped and
// nobody else waits.
#include <functional>
#include <string>

#include "common/frame.h"
#include "lobby_server_fixture.h"
#include "masterlist/master_list.h"
#include "net/scripted_host.h"

namespace {

using FloodTest = LobbyServerTest;

// The name is part of the warning, so a test that counts it must first name the sender Mallory.
constexpr char kHeldLine[] = "srv w User Mallory is sending too fast; its frames are held back";

// Pads the text with dots up to bytes; std::max keeps a smaller value from cutting it. The header
// adds 3 bytes: chatLine(2) is 6 + 3 = 9 bytes, chatLine(i, 997) is 1000, and the byte budgets
// below are reckoned in those sizes.
Bytes chatLine(int number, size_t bytes = 0) {
  std::string text = "line " + std::to_string(number);
  text.resize(std::max(text.size(), bytes), '.');
  return frameBytes(MsgChat, textBytes(text));
}

std::vector<std::string> chatTexts(const std::vector<ReceivedFrame>& frames) {
  std::vector<std::string> texts;
  for (const ReceivedFrame& frame : frames) {
    if (frame.type == MsgChat) texts.push_back(frame.text());
  }
  return texts;
}

// Complete frames still waiting in a connection's input.
size_t framesWaiting(Connection& connection) { return framesIn(connection.input.unread()).size(); }

TEST_F(FloodTest, ChatFloodIntoGeneralChatIsHeldAndResumesInOrder) {
  constexpr int kLines = 30;
  constexpr int kPassesAtOneTime = 3 * kLines;
  const int mallory = addPeer("10.0.0.4");
  const int reader = addPeer("10.0.0.5");
  const int honest = addPeer("10.0.0.6");
  server_.users.setName(userOf(mallory), "Mallory");
  for (int i = 0; i < kLines; ++i) feed(mallory, chatLine(i));
  // This request is not chat, yet it must not overtake: frames are served in input order, so a
  // held line holds whatever stands behind it in the same connection.
  feed(mallory, frameBytes(MsgGameTime, textBytes("after")));

  std::vector<std::string> seen;
  for (int pass = 0; pass < kPassesAtOneTime; ++pass) lobbyPass();
  for (const std::string& text : chatTexts(takeOutput(reader))) seen.push_back(text);
  ASSERT_EQ(seen.size(), 10u) << "the burst of LobbyChatBurst lines passes at once";
  EXPECT_FALSE(lobbyPass()) << "a held frame is not pending: the loop may wait";
  EXPECT_EQ(countInLog(kHeldLine), 1);

  feed(honest, chatLine(1000));
  lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)), std::vector<std::string>{"line 1000"}) << "others do not wait";

  // LobbyChatPerSecond is 2: one line every 500 ms. The game-time request
  // behind the lines waits for all of them.
  bool answered = false;
  // The 20 held lines need 10 s, which is 40 steps of 250 ms; the limit of 120 steps only keeps a
  // failing run from going on too long.
  for (int step = 0; step < 4 * kLines && !answered; ++step) {
    clock_.advance(250);
    for (int pass = 0; pass < 3; ++pass) lobbyPass();
    // The reader's output is taken before Mallory's, so that lines relayed in this same step are
    // already in seen when the answer is checked against it.
    for (const std::string& text : chatTexts(takeOutput(reader))) seen.push_back(text);
    for (const ReceivedFrame& frame : takeOutput(mallory)) {
      if (frame.type != MsgGameTime) continue;
      answered = true;
      EXPECT_EQ(seen.size(), static_cast<size_t>(kLines)) << "the request overtook held lines";
    }
    // Each step adds half a line to the allowance, rounded down: step 0 is at 250 ms and allows
    // 10, step 1 at 500 ms allows 11, step 39 at 10 s allows all 30.
    EXPECT_LE(seen.size(), 10u + static_cast<size_t>(step + 1) / 2) << "more than 2 lines a second at step " << step;
  }
  EXPECT_TRUE(answered);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], "line " + std::to_string(i));
  EXPECT_EQ(countInLog(kHeldLine), 1) << "once a minute";

  // Refill stops at the burst: however long the interval, only 10 of these 20 lines can pass at
  // once, so the gate has to hold again and may warn a second time.
  for (int i = 0; i < 20; ++i) feed(mallory, chatLine(i));
  clock_.advance(FloodGate::kWarningIntervalMs);
  for (int pass = 0; pass < 30; ++pass) lobbyPass();
  EXPECT_EQ(countInLog(kHeldLine), 2) << "and again a minute later";
}

TEST_F(FloodTest, EachBudgetCountsItsOwnFrames) {
  // Every budget off but the one a case keeps at its default.
  const auto none = [](Limits& l) {
    l.framesPerSecond = l.lobbyBytesPerSecond = l.lobbyChatPerSecond = l.userBytesPerSecond = l.gameBytesPerSecond =
        l.lobbyTotalBytesPerSecond = l.lobbyBlockBytesPerSecond = 0;
  };
  const Limits defaults;
  const auto onlyFrames = [&](Limits& l) {
    none(l);
    l.framesPerSecond = defaults.framesPerSecond;
  };
  const auto onlyBytes = [&](Limits& l) {
    none(l);
    l.lobbyBytesPerSecond = defaults.lobbyBytesPerSecond;
  };
  const auto onlyChat = [&](Limits& l) {
    none(l);
    l.lobbyChatPerSecond = defaults.lobbyChatPerSecond;
  };
  const auto onlyUserBytes = [&](Limits& l) {
    none(l);
    l.userBytesPerSecond = defaults.userBytesPerSecond;
  };
  const Bytes playerState = frameBytes(MsgPlayerState, Bytes(68, 0));  // 71 bytes
  const Bytes largeEcho = frameBytes(MsgGameTime, Bytes(65000, 0));  // answered with 65 007 bytes
  const struct {
    const char* name;
    std::function<void(Limits&)> limits;
    bool inOwnGame;
    std::function<Bytes(int)> frame;
    size_t served;
  } cases[] = {
      {"every frame, FrameBurst 200", onlyFrames, true, [](int) { return frameBytes(MsgGameTime); }, 200},
      {"chat lines in General_chat, burst 10", onlyChat, false, [](int i) { return chatLine(i); }, 10},
      {"chat lines in a game of one's own are not lobby chat", onlyChat, true, [](int i) { return chatLine(i); }, 250},
      {"name changes reach General_chat from any game", onlyChat, true,
       [](int i) { return frameBytes(MsgSetName, Payload().str("n" + std::to_string(i)).bytes()); }, 10},
      {"bytes of chat in General_chat: 16 lines of 1000 in 16384", onlyBytes, false,
       [](int i) { return chatLine(i, 997); }, 16},
      // 230 x 71 bytes leave 54, too few for one more.
      {"bytes of player states in General_chat", onlyBytes, false, [&](int) { return playerState; }, 230},
      {"bytes of chat in a game of one's own are not counted", onlyBytes, true, [](int i) { return chatLine(i, 997); },
       250},
      // 16 answers of 65 007 bytes fit UserBurstBytes (1 MiB), a 17th does not.
      {"game-time answers cost their bytes", onlyUserBytes, true, [&](int) { return largeEcho; }, 16},
      {"all limits off", none, false, [](int i) { return chatLine(i, 997); }, 250},
  };
  uint8_t lastOctet = 10;
  for (const auto& c : cases) {
    server_.settings.limits = Limits{};
    c.limits(server_.settings.limits);
    server_.applySettings();
    const int sender = addPeer("10.0.1." + std::to_string(++lastOctet));
    if (c.inOwnGame) {
      Payload create;
      create.i32(2).i32(1).i32(0).u32(0).str("Own").str("").i32(0).u8(1).str("a");
      feed(sender, frameBytes(MsgCreateGame, create.bytes()));
      lobbyPass();
      ASSERT_EQ(userOf(sender).currentGame, userOf(sender).id) << c.name;
      clock_.advance(60000);  // the create's frame token back
    }
    constexpr int kFed = 250;
    for (int i = 0; i < kFed; ++i) feed(sender, c.frame(i));
    for (int pass = 0; pass < 2 * kFed; ++pass) lobbyPass();
    EXPECT_EQ(kFed - framesWaiting(connection(sender)), c.served) << c.name;
    takeOutput(sender);
  }
}

TEST_F(FloodTest, FrameLargerThanTheBurstPassesWhenFullAndLeavesADebt) {
  server_.settings.limits.lobbyBytesPerSecond = 1000;
  server_.settings.limits.lobbyBurstBytes = 1000;
  server_.applySettings();
  const int sender = addPeer("10.0.0.4");
  const int reader = addPeer("10.0.0.5");
  // A frame of 3000 bytes can never fit a bucket of 1000, so a full bucket lets it pass and goes
  // to 1000 - 3000 = -2000; otherwise the frame would block its connection for good.
  feed(sender, chatLine(1, 2997));  // 3000 bytes
  feed(sender, chatLine(2));
  for (int pass = 0; pass < 5; ++pass) lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)).size(), 1u) << "a full bucket lets the large frame through";
  // The bucket is 2000 bytes in debt; the next 9 bytes need 2009 ms.
  clock_.advance(2000);
  for (int pass = 0; pass < 5; ++pass) lobbyPass();
  EXPECT_TRUE(takeOutput(reader).empty());
  clock_.advance(FloodGate::kHoldGrainMs);
  for (int pass = 0; pass < 5; ++pass) lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)), std::vector<std::string>{"line 2"});
}

TEST_F(FloodTest, LineLongerThanGeneralChatTakesIsRefusedThereAndRelayedInAGame) {
  const int sender = addPeer("10.0.0.4");
  const int reader = addPeer("10.0.0.5");
  const Bytes longest = chatLine(1, 4093);  // 4096 bytes: LobbyLineBytes
  const Bytes longer = chatLine(2, 4094);
  const Bytes state = frameBytes(MsgPlayerState, Bytes(4094, 0));
  for (const Bytes* frame : {&longest, &longer, &state}) feed(sender, *frame);
  feed(sender, chatLine(3));
  for (int pass = 0; pass < 5; ++pass) lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)).size(), 2u) << "line 1 and line 3; nothing else, and in order";
  EXPECT_EQ(countInLog("refused: 4097 bytes is longer than General_chat takes (4096)"), 2);

  // The same line goes into a game: a game takes what its clients send.
  Payload create;
  create.i32(4).i32(1).i32(0).u32(0).str("G").str("").i32(0).u8(1).str("a");
  feed(sender, frameBytes(MsgCreateGame, create.bytes()));
  feed(reader, frameBytes(MsgJoinGame, Payload().u32(userOf(sender).id).u8(1).str("b").bytes()));
  for (int pass = 0; pass < 5; ++pass) lobbyPass();
  takeOutput(reader);
  feed(sender, longer);
  for (int pass = 0; pass < 5; ++pass) lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)).size(), 1u);
}

TEST_F(FloodTest, RenamingLoopGivesTheLobbyTheHumanRate) {
  const int renamer = addPeer("10.0.0.4");
  const int reader = addPeer("10.0.0.5");
  constexpr int kRenames = 200;
  for (int i = 0; i < kRenames; ++i) feed(renamer, frameBytes(MsgSetName, Payload().str("r" + std::to_string(i % 2)).bytes()));
  size_t notices = 0;
  constexpr int kSeconds = 10;
  // The passes run at 0, 100 and so on up to 10000 ms, 101 rounds because of the <=. The last
  // round collects the line earned at 10 s, giving 10 + 20 = 30 notices and 170 frames still
  // waiting.
  for (int step = 0; step <= kSeconds * 10; ++step) {
    for (int pass = 0; pass < 3; ++pass) lobbyPass();
    notices += chatTexts(takeOutput(reader)).size();
    clock_.advance(100);
  }
  EXPECT_EQ(notices, 10u + 2 * kSeconds) << "LobbyChatBurst, then LobbyChatPerSecond";
  EXPECT_EQ(framesWaiting(connection(renamer)), kRenames - notices) << "the rest waits, none was dropped";
}

TEST_F(FloodTest, ReloadedLimitsReleaseHeldFramesInTheNextPass) {
  const int sender = addPeer("10.0.0.4");
  const int reader = addPeer("10.0.0.5");
  for (int i = 0; i < 15; ++i) feed(sender, chatLine(i));
  for (int pass = 0; pass < 30; ++pass) lobbyPass();
  ASSERT_EQ(chatTexts(takeOutput(reader)).size(), 10u);
  // The clock is not advanced, so the 5 held lines can only be freed by the new limits; a hold
  // worked out under the old ones must not outlast them.
  server_.settings.limits.lobbyChatPerSecond = 0;
  server_.applySettings();
  for (int pass = 0; pass < 10; ++pass) lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)).size(), 5u);
}

TEST_F(FloodTest, HeldClientThatGoesIsLostAtOnceAndKeepsItsDebtWhenBack) {
  const int sender = addPeer("10.0.0.4");
  for (int i = 0; i < 15; ++i) feed(sender, chatLine(i));
  for (int pass = 0; pass < 30; ++pass) lobbyPass();
  ASSERT_EQ(framesWaiting(connection(sender)), 5u);
  const uint32_t id = userOf(sender).id;
  net_.removeConnection(sender);
  lobbyPass();
  ASSERT_NE(server_.findUser(id), nullptr);
  EXPECT_FALSE(server_.findUser(id)->connected) << "a held connection is walked when it closes";

  // Back within the grace time: the spent budget is not refilled.
  const int again = addPeer("10.0.0.4");
  const int reader = addPeer("10.0.0.5");
  // The reader joined after the old connection went, so seeing just this line later also shows
  // that the 5 held lines went with it.
  feed(again, chatLine(100));
  for (int pass = 0; pass < 3; ++pass) lobbyPass();
  EXPECT_TRUE(chatTexts(takeOutput(reader)).empty());
  // At 2 lines a second, 500 ms earn exactly the one line needed, so the balance had stayed at 0.
  clock_.advance(500);
  for (int pass = 0; pass < 3; ++pass) lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)), std::vector<std::string>{"line 100"});
}

// The budget lives as long as the user's record: one forgotten after the
// grace comes back new, with a full budget, although the old one would
// still be refilling.
TEST_F(FloodTest, ForgottenUserComesBackWithAFullBudget) {
  // A line of 100 bytes to one reader spends the burst, which takes 100 s
  // to come back: far longer than the grace.
  server_.settings.limits.userBytesPerSecond = 1;
  server_.settings.limits.userBurstBytes = 100;
  server_.applySettings();
  const int reader = addPeer("10.0.0.5");
  const int sender = addPeer("10.0.0.4");
  feed(sender, chatLine(1, 97));
  feed(sender, chatLine(2, 97));
  for (int pass = 0; pass < 3; ++pass) lobbyPass();
  ASSERT_EQ(chatTexts(takeOutput(reader)).size(), 1u) << "the second line waits for the budget";
  const uint32_t id = userOf(sender).id;
  net_.removeConnection(sender);
  lobbyPass();
  clock_.advance(ServerManager::kReconnectGraceMs + 1);
  lobbyPass();
  ASSERT_EQ(server_.findUser(id), nullptr) << "forgotten";
  takeOutput(reader);

  const int again = addPeer("10.0.0.4");
  feed(again, chatLine(3, 97));
  for (int pass = 0; pass < 3; ++pass) lobbyPass();
  const std::vector<std::string> lines = chatTexts(takeOutput(reader));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 7), "line 3.");
}

}  // namespace

namespace {

// A held frame has arrived whole: the frame time limit, which ends senders
// of frames that never complete, must not end a sender waiting for its
// budget, however long it waits, also when the held frame began arriving
// (and so started the limit's clock) before it was held.
TEST_F(FloodTest, HeldFramesDoNotRunTheFrameTimeLimit) {
  net_.useClock(clock_);
  server_.settings.limits.nameTimeoutSeconds = 0;
  server_.settings.limits.lobbyBytesPerSecond = 10;
  server_.settings.limits.lobbyBurstBytes = 100;
  server_.applySettings();
  const int mallory = addPeer("10.0.0.4");
  const int reader = addPeer("10.0.0.5");
  server_.users.setName(userOf(mallory), "Mallory");
  feed(mallory, chatLine(0, 997));  // 1000 bytes: passes, 900 bytes in debt (90 s)
  const Bytes next = chatLine(1);
  feed(mallory, Bytes(next.begin(), next.begin() + 4));
  for (int pass = 0; pass < 3; ++pass) lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)).size(), 1u);
  clock_.advance(1000);
  feed(mallory, Bytes(next.begin() + 4, next.end()));
  for (int second = 0; second < 60; ++second) {
    for (int pass = 0; pass < 3; ++pass) {
      net_.readPass();  // the time limits' timers run in lobbyPass() (the fixture's)
      lobbyPass();
    }
    clock_.advance(1000);
  }
  EXPECT_FALSE(connection(mallory).closed);
  EXPECT_EQ(countInLog("frame incomplete"), 0);
  EXPECT_TRUE(takeOutput(reader).empty()) << "the line is still held";
  EXPECT_EQ(framesWaiting(connection(mallory)), 1u);
}

}  // namespace

namespace {

// An INET lobby, listed on a master list that always takes it.
class InetFloodTest : public LobbyServerTest {
 protected:
  InetFloodTest() {
    serverType_ = INET;
    server_.setServerName("Lobby");
    server_.setContinent("EU");
    folder_.write("zor.ini", "[NetSetup]\nRefHost=127.0.0.1\nRefFile=http://127.0.0.1/ref.txt\nScrHost=\nScrFile=\n");
    masterList().iniFileName = (folder_.path() / "zor.ini").string();
    masterList().webPort = host_.port();
  }
  ~InetFloodTest() override { masterList() = MasterList{}; }

  ScriptedHost host_{[](const std::string& line) -> std::vector<std::string> {
    if (line.find("ref.txt") != std::string::npos) return {"127.0.0.1\r\nlist.pl\r\n"};
    return {"Registered\nOk\n"};
  }};
};

// Many addresses of one /24 share one budget of General_chat in INET mode,
// and General_chat's longest line is cut to that budget's burst.
TEST_F(InetFloodTest, AddressesOfOneBlockShareABudgetOfGeneralChat) {
  ASSERT_TRUE(server_.floodGate().blockBudgets());
  server_.settings.limits.lobbyBlockBytesPerSecond = 1000;
  server_.settings.limits.lobbyBlockBurstBytes = 3000;
  server_.applySettings();
  const int first = addPeer("10.0.5.1");
  const int second = addPeer("10.0.5.2");
  const int elsewhere = addPeer("10.0.6.1");
  const int reader = addPeer("10.0.7.1");
  feed(first, chatLine(1, 2997));  // 3000 bytes: the block's burst
  feed(second, chatLine(2, 997));
  feed(elsewhere, chatLine(3, 2997));
  feed(elsewhere, chatLine(4, 2998));  // longer than the burst
  for (int pass = 0; pass < 5; ++pass) lobbyPass();
  const auto texts = chatTexts(takeOutput(reader));
  ASSERT_EQ(texts.size(), 2u) << "line 2 waits for its block, line 4 is refused";
  EXPECT_EQ(texts[0].substr(0, 6), "line 1");
  EXPECT_EQ(texts[1].substr(0, 6), "line 3");
  EXPECT_EQ(countInLog("refused: 3001 bytes is longer than General_chat takes (3000)"), 1);
  clock_.advance(1000);
  for (int pass = 0; pass < 5; ++pass) lobbyPass();
  EXPECT_EQ(chatTexts(takeOutput(reader)).size(), 1u) << "the block has refilled by line 2";
}

}  // namespace

