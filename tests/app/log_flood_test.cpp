// The real binary against clients that try to fill its disk with log
// lines: one client repeating time reports, unknown types or leaving
// General_chat as fast as it can, a refused peer that reconnects in a
// loop, clients that make games with the longest titles in a loop, and a
// client that sends a broken frame and comes back, again and again. The
// log grows by a few kilobytes per kind, and by its byte budgets in all,
// whatever they do; with the limits turned off the same floods write every
// line, which shows the floods are real. The figures are printed; only
// generous byte bounds are asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/frame.h"
#include "report/line_limiter.h"
#include "report/report_manager.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFramesPerWrite = 500;
constexpr int kMaxWrites = 40;  // 20 000 frames at the most
// Sending stops after this long even when frames are left; not a bound
// asserted on the server.
constexpr auto kMaxFlood = std::chrono::seconds(3);
constexpr int kMaxReconnects = 1000;
// Ten lines of a kind and maybe a summary are about 1 KB; a flood that
// got through would write hundreds of kilobytes.
constexpr uintmax_t kMostBytesPerFlood = 8 * 1024;
constexpr int kCatchUpMs = 60000;

struct Figures {
  int sent = 0;
  double seconds = 0;
  uintmax_t grown = 0;
  // The 10 s windows the flood may have touched: on a slow machine it may
  // outlast one, and each window lets ten lines of a kind through.
  int windows() const { return 1 + static_cast<int>(seconds / 10.0); }
};

void print(const char* what, const Figures& f) {
  std::printf("log flood: %-28s %6d sent in %.2f s, log +%ju bytes (%.0f bytes/s)\n", what, f.sent, f.seconds,
              f.grown, f.seconds > 0 ? static_cast<double>(f.grown) / f.seconds : 0.0);
}

class LogFlood : public ::testing::Test {
 protected:
  // limits: lines of [Limits] (e.g. "LogLinesPer10s=0\n"), or empty for
  // the defaults. The frame budget is off: the flood must reach the log as
  // fast as it is sent, which is what the log limits alone have to hold.
  uint16_t start(const std::string& limits, int maxConnections = 16) {
    folder_.write("lobby.ini", "[Limits]\nFramesPerSecond=0\n" + limits);
    const uint16_t port = server_.startLan(folder_.path(), maxConnections);
    EXPECT_TRUE(server_.waitForLog("New game was created General_chat"));
    return port;
  }
  // Connects client and waits until the server has made its user.
  bool arrive(TestClient& client, uint16_t port) {
    return client.connect(port) && server_.waitForLog("New user " + client.address());
  }
  uintmax_t logSize() const { return fs::file_size(folder_.path() / "zorserver.log"); }

  // Sends frame as fast as the connection takes it, then waits until the
  // server has handled all of it (the answer to a game-time request comes
  // after every frame before it).
  Figures flood(TestClient& client, const Bytes& frame) {
    Bytes write;
    for (int i = 0; i < kFramesPerWrite; ++i) write.insert(write.end(), frame.begin(), frame.end());
    Figures f;
    const uintmax_t before = logSize();
    const auto started = Clock::now();
    for (int i = 0; i < kMaxWrites && Clock::now() - started < kMaxFlood; ++i) {
      EXPECT_TRUE(client.send(write));
      f.sent += kFramesPerWrite;
    }
    EXPECT_TRUE(client.sendFrame(MsgGameTime));
    bool answered = false;
    for (int frames = 0; frames < 4 && !answered; ++frames) {
      const auto answer = client.receiveFrame(kCatchUpMs);
      if (!answer) break;
      answered = answer->type == MsgGameTime;
    }
    EXPECT_TRUE(answered) << "the server handled the flood";
    f.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    f.grown = logSize() - before;
    return f;
  }

  // Connects from address again and again; each try is refused and closed.
  // witness, a connected client, then asks for the game time: its answer
  // leaves after the pass that logged the last refusal has flushed the log.
  Figures reconnect(const std::string& address, uint16_t port, TestClient& witness) {
    Figures f;
    const uintmax_t before = logSize();
    const auto started = Clock::now();
    for (int i = 0; i < kMaxReconnects && Clock::now() - started < kMaxFlood; ++i) {
      TestClient peer(address);
      if (!peer.connect(port)) break;
      EXPECT_TRUE(peer.waitClosed()) << "refused";
      ++f.sent;
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_TRUE(witness.sendFrame(MsgGameTime));
    const auto answer = witness.receiveFrame(kCatchUpMs);
    EXPECT_TRUE(answer && answer->type == MsgGameTime);
    f.grown = logSize() - before;
    return f;
  }

  // Each client has named itself; each makes rounds x kGamesPerRound games
  // with the longest title of control bytes (each escaped to four in the
  // log), each create finishing its last game. After each round it asks
  // for the game time, whose answer leaves after the round's games, so its
  // output stays small and the loop ends with every line handled.
  Figures makeGames(const std::vector<std::unique_ptr<TestClient>>& clients, int rounds) {
    const Bytes create = frameBytes(MsgCreateGame, Payload()
                                                       .i32(8)
                                                       .i32(1)
                                                       .i32(0)
                                                       .u32(0)
                                                       .str(std::string(255, '\x01'))
                                                       .str("")
                                                       .i32(0)
                                                       .u8(1)
                                                       .str(std::string(255, '\x03'))
                                                       .bytes());
    Bytes round;
    for (int i = 0; i < kGamesPerRound; ++i) round.insert(round.end(), create.begin(), create.end());
    const Bytes askTime = frameBytes(MsgGameTime);
    round.insert(round.end(), askTime.begin(), askTime.end());
    Figures f;
    const uintmax_t before = logSize();
    const auto started = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (const auto& client : clients) EXPECT_TRUE(client->send(round));
      for (const auto& client : clients) EXPECT_TRUE(answered(*client, kGamesPerRound * kRepliesPerGame));
      f.sent += kGamesPerRound * static_cast<int>(clients.size());
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    f.grown = logSize() - before;
    return f;
  }
  // Reads until the answer to a game-time request, at most frames before it.
  static bool answered(TestClient& client, int frames) {
    for (int i = 0; i <= frames; ++i) {
      const auto frame = client.receiveFrame(kCatchUpMs);
      if (!frame) return false;
      if (frame->type == MsgGameTime) return true;
    }
    return false;
  }
  // Stops the server, which writes the summaries of the windows still open.
  void stopServer() {
    server_.signal(SIGINT);
    EXPECT_NE(server_.waitExit(), -1);
  }

  // clients make rounds of games (see makeGames) on a server with limits;
  // one window lets windowBytes through (the address's bytes or the total).
  void gamesLoop(const char* what, int clientCount, int rounds, const std::string& limits, uintmax_t windowBytes);

  static constexpr int kGamesPerRound = 50;
  // A create's replies: the acceptance, the player, the end of the last game.
  static constexpr int kRepliesPerGame = 4;

  TempFolder folder_;
  ServerProcess server_;
};

// The longest line the log writes, and what a window's summaries may add
// for one address (one per kind and one for its bytes).
constexpr uintmax_t kLongestLineBytes = ReportManager::kMessageBufferBytes + LineLimiter::kLineOverheadBytes;
constexpr uintmax_t kSummaryBytesPerAddress = 4 * 64;
// A game made and finished writes its name (255 name bytes, ":" and 255
// title bytes, escaped) three times and the creator's name twice.
constexpr uintmax_t kLeastBytesPerGame = 6000;

void LogFlood::gamesLoop(const char* what, int clientCount, int rounds, const std::string& limits,
                         uintmax_t windowBytes) {
  const uint16_t port = start(limits);
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < clientCount; ++i) {
    clients.push_back(std::make_unique<TestClient>("127.0.3." + std::to_string(2 + i)));
    ASSERT_TRUE(arrive(*clients.back(), port));
    const std::string name = std::string(250, '\x02') + std::to_string(i);
    ASSERT_TRUE(clients.back()->sendFrame(MsgSetName, Payload().str(name).bytes()));
    ASSERT_TRUE(server_.waitForLog("User " + clients.back()->address() + " set name"));
  }
  const Figures f = makeGames(clients, rounds);
  print(what, f);
  const uintmax_t bound = static_cast<uintmax_t>(f.windows()) *
                          (windowBytes + clients.size() * (kLongestLineBytes + kSummaryBytesPerAddress));
  EXPECT_LE(f.grown, bound);
  EXPECT_GT(static_cast<uintmax_t>(f.sent) * kLeastBytesPerGame, 4 * bound) << "the flood is far beyond the bound";
  stopServer();
  for (const auto& client : clients) {
    EXPECT_GE(server_.countInLog("similar lines from " + client->address() + " suppressed"), 1);
  }
}

TEST_F(LogFlood, OneClientRepeatingALineCannotGrowTheLogByMoreThanAFewKilobytes) {
  struct Case {
    const char* name;
    const char* address;
    Bytes frame;
    std::string line;
  };
  const Case cases[] = {
      {"time reports", "127.0.0.2", frameBytes(MsgTimeReport, Payload().i32(7).bytes()), "User , Real "},
      {"unknown types", "127.0.0.3", frameBytes(99), "User  send an unknown packet with length 3"},
      {"leaving General_chat", "127.0.0.4", frameBytes(MsgLeaveGame),
       "User  tries to remove itself from the general chat"},
  };
  const uint16_t port = start("");
  ASSERT_NE(port, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(c.address);
    ASSERT_TRUE(arrive(client, port));
    const int before = server_.countInLog(c.line);
    const Figures f = flood(client, c.frame);
    print(c.name, f);
    EXPECT_GT(f.sent, 10 * kFramesPerWrite) << "a real flood";
    EXPECT_LE(f.grown, kMostBytesPerFlood * static_cast<uintmax_t>(f.windows()));
    const int written = server_.countInLog(c.line) - before;
    EXPECT_GE(written, 10) << "the first ten of the window";
    EXPECT_LE(written, 10 * f.windows());
  }
}

TEST_F(LogFlood, ARefusedPeerReconnectingInALoopCannotGrowTheLogByMoreThanAFewKilobytes) {
  // The listener and two clients fill three places.
  const uint16_t port = start("", 3);
  ASSERT_NE(port, 0);
  TestClient alice("127.0.0.2");
  ASSERT_TRUE(arrive(alice, port));

  const Figures twin = reconnect("127.0.0.2", port, alice);
  print("one connection per ip", twin);
  EXPECT_LE(twin.grown, kMostBytesPerFlood * static_cast<uintmax_t>(twin.windows()));

  TestClient bob("127.0.0.3");
  ASSERT_TRUE(arrive(bob, port));
  const Figures full = reconnect("127.0.0.4", port, alice);
  print("no more connections", full);
  EXPECT_LE(full.grown, kMostBytesPerFlood * static_cast<uintmax_t>(full.windows()));

  EXPECT_GT(twin.sent + full.sent, 20) << "real reconnect loops";
  EXPECT_LE(server_.countInLog("Only one connection per ip"), 10 * twin.windows());
  EXPECT_LE(server_.countInLog("Can not accept any more connections"), 10 * full.windows());
}

TEST_F(LogFlood, OneClientMakingGamesInALoopIsHeldToItsBytesOfLog) {
  gamesLoop("one client, defaults", 1, 20, "", 65536);
}

TEST_F(LogFlood, ClientsMakingGamesInALoopAreHeldToTheTotalBytesOfLog) {
  gamesLoop("four clients, a small total", 4, 5, "LogTotalBytesPer10s=32768\n", 32768);
}

TEST_F(LogFlood, AClientThatBreaksItsStreamAndComesBackIsHeldToItsBytesOfLog) {
  // Each round is a connection added and removed, a user, an unknown
  // packet (length field 1) and a lost connection: some 250 bytes of log.
  constexpr uintmax_t kBudget = 8192;
  const uint16_t port = start("LogBytesPer10s=" + std::to_string(kBudget) + "\n");
  ASSERT_NE(port, 0);
  TestClient alice("127.0.0.2");
  ASSERT_TRUE(arrive(alice, port));
  const Bytes broken = {0x01, 0x00, 0x00};
  Figures f;
  const uintmax_t before = logSize();
  const auto started = Clock::now();
  for (int i = 0; i < kMaxReconnects && Clock::now() - started < kMaxFlood; ++i) {
    TestClient peer("127.0.0.3");
    if (!peer.connect(port)) break;
    EXPECT_TRUE(peer.send(broken));
    EXPECT_TRUE(peer.waitClosed()) << "closed for its broken frame, or refused";
    ++f.sent;
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_TRUE(alice.sendFrame(MsgGameTime));
  EXPECT_TRUE(answered(alice, 1));
  f.grown = logSize() - before;
  print("broken frame, reconnect", f);
  EXPECT_GT(f.sent, 100) << "a real loop";
  EXPECT_LE(f.grown, static_cast<uintmax_t>(f.windows()) * (kBudget + kLongestLineBytes + kSummaryBytesPerAddress));
  stopServer();
  EXPECT_GE(server_.countInLog("similar lines from 127.0.0.3 suppressed"), 1);
  EXPECT_EQ(server_.countInLog("suppressed"), server_.countInLog("from 127.0.0.3 suppressed"))
      << "the witness was not held back";
}

TEST_F(LogFlood, WithTheLimitOffTheSameFloodWritesEveryLine) {
  const uint16_t port = start("LogLinesPer10s=0\nLogBytesPer10s=0\nLogTotalBytesPer10s=0\n");
  ASSERT_NE(port, 0);
  TestClient client("127.0.0.2");
  ASSERT_TRUE(arrive(client, port));
  const Figures f = flood(client, frameBytes(99));
  print("unknown types, limit off", f);
  EXPECT_EQ(server_.countInLog("User  send an unknown packet with length 3"), f.sent);
  EXPECT_GT(f.grown, kMostBytesPerFlood) << "the bound is far below a flood";
}

}  // namespace
