// The server's memory under a crowd that asks for output and never reads
// it: 250 clients, each repeating the largest game-time request (the
// answer is the request plus 4 bytes), against the real binary with the
// default limits but the per-user byte budget, raised: it charges each
// answer its bytes and would hold these requests back long before the
// total (the relay budgets' tests hold them). Their queued output together must stay near the
// OutputTotalMiB cap instead of 250 x the per-connection cap, an honest
// client beside them must go on being answered, and once they are gone the
// resident set must come back near where it was before them.
//
// Sizes are printed; only generous bounds are asserted, and no time.
// LOBBY_SOAK_SERVER names another server binary (an unsanitized build, to
// measure).
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "soak/measured_server.h"
#include "soak/process_memory.h"
#include "soak/server_sanitizer.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

constexpr uint8_t kMsgGameTime = 13;
constexpr int kNonReaders = 250;
// The longest request whose answer (4 bytes more) still fits a frame.
constexpr size_t kRequestPayloadBytes = 65000;
// Enough requests (10.4 MB of answers each) to fill the kernel's buffers
// of a connection (a few MiB on loopback) and then the 4 MiB cap of its
// output: without a cap on all output, 250 x 4 MiB stay queued.
constexpr int kRequestsPerClient = 160;
// The server's defaults but the per-user byte budget.
constexpr const char* kSettings = "[Limits]\nUserBytesPerSecond=1000000000\nUserBurstBytes=1000000000\n";
constexpr long kOutputTotalKb = 256 * 1024;
constexpr long kOutputCapKb = 4 * 1024;
constexpr int kMaxConnections = kNonReaders + 10;
// A non-reader's window: a few KiB, so its answers stay in the server.
constexpr int kNonReaderReceiveBytes = 4096;
// A send to a server that stopped reading gives up after this long.
constexpr int kSendTimeoutMs = 2000;
// The resident set is looked at every kSampleMs, for at most kSettleMs
// after the non-readers left.
constexpr int kSampleMs = 100;
constexpr int kSettleMs = 15000;
// Memory beside the queued output: each connection's input (up to its 256
// KiB cap plus one receive) and record, the growing buffer that briefly
// holds its old content twice, and one pass of answers queued before the
// write pass looks at the total.
constexpr long kPerConnectionKb = 320;
constexpr long kMarginKb = kNonReaders * kPerConnectionKb + 2 * kOutputCapKb + 64 * 1024;

std::string nonReaderAddress(int index) { return "127.3." + std::to_string(index / 200) + "." + std::to_string(index % 200 + 2); }

std::string serverBinary() { return envText("LOBBY_SOAK_SERVER", serverBinaryPath()); }

// The end of the server's log, for a failure's message.
std::string logTail(const ServerProcess& server) {
  constexpr size_t kTailBytes = 4000;
  const std::string log = server.logText();
  return log.size() > kTailBytes ? log.substr(log.size() - kTailBytes) : log;
}

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

// A client that asks and never reads, with a small window.
std::unique_ptr<TestClient> connectNonReader(int index, uint16_t port) {
  auto client = std::make_unique<TestClient>(nonReaderAddress(index));
  if (!client->connect(port)) return nullptr;
  const int receiveBytes = kNonReaderReceiveBytes;
  ::setsockopt(client->fd(), SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
  const timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(client->fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return client;
}

// The honest client's round trip: one small game-time request answered.
// The client is a member of General_chat, so notices reach it too (the
// crowd's users are forgotten 30 s after their removal, which a loaded
// sanitizer run reaches before the crowd is done): they are passed over.
// A sanitizer build beside a full test run may take seconds to get to the
// request while the crowd's answers are queued and removed: the wait is
// generous, and a server that never answers still fails.
constexpr int kAnswerWaitMs = 30000;
// Notices passed over while one answer is awaited, at most.
constexpr int kMostNoticesPerAnswer = 2000;
bool askedAndAnswered(TestClient& client) {
  const Bytes request = Payload().u32(0x5a5a5a5a);
  if (!client.sendFrame(kMsgGameTime, request)) return false;
  for (int notices = 0; notices < kMostNoticesPerAnswer; ++notices) {
    const auto frame = client.receiveFrame(kAnswerWaitMs);
    if (!frame) return false;
    if (frame->type == kMsgGameTime) return frame->payload.size() == request.size() + 4;
  }
  return false;
}

TEST(OutputMemory, NonReadersAskingForLargeEchoesStayUnderTheTotalCapAndLeaveNothingBehind) {
  raiseOpenFileLimit();
  limitServerQuarantine();
  TempFolder folder;
  folder.write("lobby.ini", kSettings);
  ServerProcess server;
  ASSERT_TRUE(server.start(folder.path(), {"LAN", std::to_string(kMaxConnections), "memory", "0", "EU"},
                           serverBinary()));
  const uint16_t port = server.listenPort();
  ASSERT_NE(port, 0) << server.output();
  ASSERT_TRUE(server.waitForLog("New game was created General_chat"));

  TestClient honest("127.3.9.1");
  ASSERT_TRUE(honest.connect(port));
  ASSERT_TRUE(askedAndAnswered(honest));
  std::vector<std::unique_ptr<TestClient>> nonReaders;
  for (int i = 0; i < kNonReaders; ++i) {
    nonReaders.push_back(connectNonReader(i, port));
    ASSERT_NE(nonReaders.back(), nullptr) << nonReaderAddress(i);
  }
  ASSERT_TRUE(server.waitForLogCount("Connection added socket", kNonReaders + 2, 20000));
  ASSERT_TRUE(askedAndAnswered(honest));
  const long beforeKb = readProcessMemory(server.pid()).residentKb;

  // Round by round, so that every queue grows at the same pace and the
  // largest are those that have been asking longest.
  const Bytes request(kRequestPayloadBytes, 0x42);
  const Bytes frame = frameBytes(kMsgGameTime, request);
  long highestKb = 0;
  int cutOff = 0;
  for (int round = 0; round < kRequestsPerClient; ++round) {
    for (auto& client : nonReaders) {
      if (client != nullptr && !client->send(frame)) {
        client.reset();
        ++cutOff;
      }
    }
    highestKb = std::max(highestKb, readProcessMemory(server.pid()).residentKb);
  }
  // The last answers are queued a few passes after the last request arrived.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
    highestKb = std::max(highestKb, readProcessMemory(server.pid()).residentKb);
  }
  const ProcessMemory during = readProcessMemory(server.pid());
  highestKb = std::max(highestKb, during.peakKb);
  EXPECT_TRUE(askedAndAnswered(honest)) << "the honest client beside the crowd; the log ends:\n" << logTail(server);

  for (auto& client : nonReaders) {
    if (client != nullptr) client->reset();
  }
  nonReaders.clear();
  ASSERT_TRUE(server.waitForLogCount("Connection removed; socket", kNonReaders, 20000));
  // The honest client goes on asking meanwhile, as players do: the server
  // must give the burst's memory back while it is busy, not only once idle.
  long afterKb = readProcessMemory(server.pid()).residentKb;
  const long settledBoundKb = 2 * beforeKb + 16 * 1024;
  bool honestServed = true;
  for (int waited = 0; afterKb > settledBoundKb && waited < kSettleMs; waited += kSampleMs) {
    honestServed = askedAndAnswered(honest) && honestServed;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs / 2));
    honestServed = askedAndAnswered(honest) && honestServed;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs / 2));
    afterKb = readProcessMemory(server.pid()).residentKb;
  }
  EXPECT_TRUE(honestServed && askedAndAnswered(honest)) << "the honest client after the crowd; the log ends:\n"
                                                       << logTail(server);

  const int slowConsumerLines = server.countInLog("Slow consumer removed; socket ");
  std::printf("output memory: %d non-readers x %d requests of %zu bytes; VmRSS before %.1f MiB, highest %.1f MiB, "
              "after %.1f MiB; %d slow-consumer lines, %d clients cut off while sending\n",
              kNonReaders, kRequestsPerClient, kRequestPayloadBytes, mib(beforeKb), mib(highestKb), mib(afterKb),
              slowConsumerLines, cutOff);
  EXPECT_LE(highestKb, beforeKb + kOutputTotalKb + kMarginKb + kSanitizerAllowanceKb)
      << "queued output together stays near OutputTotalMiB";
  EXPECT_LE(afterKb, settledBoundKb) << "the memory of the burst is given back";
  EXPECT_GT(slowConsumerLines, 0);
  EXPECT_EQ(server.countInLog("ip 127.3.9.1, "), 0) << "the honest client was cut off";
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

}  // namespace
