// The real binary against clients that try to fill its disk with log
// lines: one client repeating time reports, unknown types or leaving
// General_chat as fast as it can, and a refused peer that reconnects in a
// loop. The log grows by a few kilobytes whatever they do; with the limit
// turned off the same floods write every line, which shows the floods are
// real. The figures are printed; only a generous byte bound is asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/frame.h"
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
  // limit: the LogLinesPer10s value, or empty for the default. The frame
  // budget is off: the flood must reach the log as fast as it is sent,
  // which is what the line limit alone has to hold.
  uint16_t start(const std::string& limit, int maxConnections = 16) {
    std::string settings = "[Limits]\nFramesPerSecond=0\n";
    if (!limit.empty()) settings += "LogLinesPer10s=" + limit + "\n";
    folder_.write("lobby.ini", settings);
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

  TempFolder folder_;
  ServerProcess server_;
};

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

TEST_F(LogFlood, WithTheLimitOffTheSameFloodWritesEveryLine) {
  const uint16_t port = start("0");
  ASSERT_NE(port, 0);
  TestClient client("127.0.0.2");
  ASSERT_TRUE(arrive(client, port));
  const Figures f = flood(client, frameBytes(99));
  print("unknown types, limit off", f);
  EXPECT_EQ(server_.countInLog("User  send an unknown packet with length 3"), f.sent);
  EXPECT_GT(f.grown, kMostBytesPerFlood) << "the bound is far below a flood";
}

}  // namespace
