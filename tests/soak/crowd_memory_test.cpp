// The server's memory under a crowd of addresses in General_chat that send
// and never read, against the real binary: each sends chat lines of 16 000
// bytes (each relayed to every other member), and in one case also the
// largest game-time requests (each answered to itself). The peak resident
// size (VmHWM) must stay within OutputTotalMiB + InputTotalMiB + 64 MiB,
// with the lobby's byte and frame budgets at their defaults and raised so
// far that only the totals hold the crowd; an honest client in a game of
// its own is answered beside the crowd and after it, so no held sender was
// forgotten.
//
// Sizes are printed; bounds are bytes, never times. LOBBY_SOAK_SERVER
// names another server binary (an unsanitized build, to measure);
// LOBBY_CROWD_ADDRESSES and LOBBY_CROWD_TOTAL_MIB (both totals) change the
// sizes.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "soak/measured_server.h"
#include "soak/process_memory.h"
#include "soak/server_sanitizer.h"
#include "soak/soak_wire.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultAddresses = 200;
constexpr int kLinesPerAddress = 20;
constexpr size_t kLineBytes = 16000;
constexpr int kEchoesPerAddress = 20;
// The longest game-time request whose answer still fits a frame.
constexpr size_t kEchoPayloadBytes = 65000;
// Small totals, so that a crowd a test can afford passes them many times
// over: 200 addresses send 64 MB of lines, relayed 199 times each.
constexpr int64_t kDefaultTotalMiB = 16;
// What the bound allows beside the two totals: the program, its tables
// and the connections' records.
constexpr long kBesideTotalsKb = 64 * 1024;
// A non-reader's window: a few KiB, so what it is sent stays in the server.
constexpr int kNonReaderReceiveBytes = 4096;
// The crowd stops sending once no byte went out for this long (the server
// holds the rest back), or after kMostSendingMs in any case.
constexpr int64_t kStallMs = 3000;
constexpr int64_t kMostSendingMs = 40000;
constexpr int kQuietMs = 500;
constexpr int kAnswerWaitMs = 5000;
constexpr int kAnswerTries = 6;

struct CrowdCase {
  const char* name;
  bool budgetsRaised;
  bool echoes;
};

std::string crowdAddress(int index) { return "127.4." + std::to_string(index / 200) + "." + std::to_string(index % 200 + 2); }

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string settingsText(const CrowdCase& crowd, int64_t totalMiB) {
  std::string text = "[Limits]\nOutputTotalMiB=" + std::to_string(totalMiB) +
                     "\nInputTotalMiB=" + std::to_string(totalMiB) + "\n";
  if (crowd.budgetsRaised) {
    text += "FramesPerSecond=1000000\nFrameBurst=1000000\nLobbyBytesPerSecond=1000000000\n"
            "LobbyBurstBytes=1000000000\nLobbyChatPerSecond=1000000\nLobbyChatBurst=1000000\n"
            "UserBytesPerSecond=1000000000\nUserBurstBytes=1000000000\nLobbyTotalBytesPerSecond=1000000000\n"
            "LobbyTotalBurstBytes=1000000000\nLobbyLineBytes=1000000000\n";
  }
  return text;
}

// One member of the crowd: what it still has to send, and where it is.
struct Sender {
  std::unique_ptr<TestClient> client;
  Bytes stream;
  size_t sent = 0;
  bool done() const { return client == nullptr || sent == stream.size(); }
};

Bytes crowdStream(int index, bool echoes) {
  Bytes stream = frameBytes(MsgSetName, Payload().str("c" + std::to_string(index)).bytes());
  const Bytes line = frameBytes(MsgChat, Bytes(kLineBytes - kFrameHeaderBytes, static_cast<uint8_t>('a' + index % 26)));
  const Bytes echo = frameBytes(MsgGameTime, Bytes(kEchoPayloadBytes, 0x42));
  for (int i = 0; i < std::max(kLinesPerAddress, kEchoesPerAddress); ++i) {
    if (i < kLinesPerAddress) stream.insert(stream.end(), line.begin(), line.end());
    if (echoes && i < kEchoesPerAddress) stream.insert(stream.end(), echo.begin(), echo.end());
  }
  return stream;
}

// Bytes the crowd's sockets still hold for the server (sent by the test,
// not yet taken into the server's receive buffers).
long unsentBytes(const std::vector<Sender>& crowd) {
  long unsent = 0;
  for (const Sender& sender : crowd) {
    int queued = 0;
    if (sender.client != nullptr && ::ioctl(sender.client->fd(), SIOCOUTQ, &queued) == 0) unsent += queued;
  }
  return unsent;
}

// Sends what each socket takes now, round after round, until every sender
// is done (or gone) and the server has taken it all, or the server has
// taken nothing for kStallMs.
void sendAll(std::vector<Sender>& crowd) {
  const auto start = Clock::now();
  auto lastProgress = start;
  long lastUnsent = 0;
  while (msSince(lastProgress) < kStallMs && msSince(start) < kMostSendingMs) {
    bool progress = false;
    for (Sender& sender : crowd) {
      if (sender.done()) continue;
      const ssize_t n = ::send(sender.client->fd(), sender.stream.data() + sender.sent,
                               sender.stream.size() - sender.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sender.sent += static_cast<size_t>(n);
        progress = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        sender.client.reset();  // removed by the server
      }
    }
    const long unsent = unsentBytes(crowd);
    progress = progress || unsent < lastUnsent;
    lastUnsent = unsent;
    if (unsent == 0 && std::all_of(crowd.begin(), crowd.end(), [](const Sender& s) { return s.done(); })) return;
    if (progress) {
      lastProgress = Clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// Waits until pid has used less than a tenth of a processor for kQuietMs
// (a checked build's idle passes cost a few per cent), at most
// kMostSendingMs.
void waitUntilQuiet(pid_t pid) {
  const long quietTicks = ::sysconf(_SC_CLK_TCK) * kQuietMs / 1000 / 10;
  const auto start = Clock::now();
  long ticks = processorTicks(pid);
  while (msSince(start) < kMostSendingMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    const long now = processorTicks(pid);
    if (now - ticks <= quietTicks) return;
    ticks = now;
  }
}

// The honest member's round trip: a small game-time request answered,
// asked again a few times while held senders go first.
bool answered(TestClient& client) {
  const Bytes request = Payload().u32(0x5a5a5a5a);
  for (int attempt = 0; attempt < kAnswerTries; ++attempt) {
    if (!client.sendFrame(MsgGameTime, request)) return false;
    for (auto frame = client.receiveFrame(kAnswerWaitMs); frame; frame = client.receiveFrame(kAnswerWaitMs)) {
      if (frame->type == MsgGameTime && frame->payload.size() == request.size() + 4) return true;
    }
  }
  return false;
}

class CrowdMemory : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(CrowdMemory, PeakResidentSizeStaysWithinBothTotals) {
  const CrowdCase& crowdCase = GetParam();
  const int addresses = static_cast<int>(envNumber("LOBBY_CROWD_ADDRESSES", kDefaultAddresses));
  const int64_t totalMiB = envNumber("LOBBY_CROWD_TOTAL_MIB", kDefaultTotalMiB);
  raiseOpenFileLimit();
  limitServerQuarantine();
  TempFolder folder;
  folder.write("lobby.ini", settingsText(crowdCase, totalMiB));
  ServerProcess server;
  ASSERT_TRUE(server.start(folder.path(), {"LAN", std::to_string(addresses + 10), "crowd", "0", "EU"},
                           envText("LOBBY_SOAK_SERVER", serverBinaryPath())));
  const uint16_t port = server.listenPort();
  ASSERT_NE(port, 0) << server.output();
  ASSERT_TRUE(server.waitForLog("New game was created General_chat"));

  TestClient honest("127.4.9.1");
  ASSERT_TRUE(honest.connect(port));
  ASSERT_TRUE(honest.sendFrame(MsgSetName, Payload().str("honest").bytes()));
  // In a game of its own: what the crowd relays into General_chat is not
  // for it (how fast a room's readers must read is the relay budgets' part).
  ASSERT_TRUE(honest.send(createFrame(8, 1, 0, "honest room", 0, {"honest"})));
  ASSERT_TRUE(server.waitForLog("honest room by honest"));
  honest.receiveAll(200);
  const long beforeKb = readProcessMemory(server.pid()).residentKb;

  std::vector<Sender> crowd(static_cast<size_t>(addresses));
  for (int i = 0; i < addresses; ++i) {
    Sender& sender = crowd[static_cast<size_t>(i)];
    sender.client = std::make_unique<TestClient>(crowdAddress(i));
    ASSERT_TRUE(sender.client->connect(port)) << crowdAddress(i);
    const int receiveBytes = kNonReaderReceiveBytes;
    ::setsockopt(sender.client->fd(), SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
    sender.stream = crowdStream(i, crowdCase.echoes);
  }
  sendAll(crowd);
  // What the server's receive buffers took is handled over the next
  // passes, as far as the totals let it; the crowd stays until it is quiet.
  waitUntilQuiet(server.pid());
  EXPECT_TRUE(answered(honest)) << "the honest member beside the crowd";
  const long peakKb = readProcessMemory(server.pid()).peakKb;

  size_t sentBytes = 0;
  int cutOff = 0;
  for (Sender& sender : crowd) {
    sentBytes += sender.sent;
    cutOff += sender.client == nullptr ? 1 : 0;
    if (sender.client != nullptr) sender.client->reset();
  }
  crowd.clear();
  EXPECT_TRUE(answered(honest)) << "the honest member after the crowd";

  const long totalsKb = 2 * totalMiB * 1024;
#ifdef __SANITIZE_ADDRESS__
  const long allowanceKb = kSanitizerAllowanceKb;
#else
  const long allowanceKb = 0;
#endif
  std::printf("crowd memory (%s): %d addresses, %.1f MB sent; VmRSS before %.1f MiB, VmHWM %.1f MiB "
              "(bound %.1f MiB + %.1f MiB for the sanitizer); %d slow-consumer lines, %d cut off\n",
              crowdCase.name, addresses, static_cast<double>(sentBytes) / 1e6, mib(beforeKb), mib(peakKb),
              mib(totalsKb + kBesideTotalsKb), mib(allowanceKb), server.countInLog("Slow consumer removed; socket "),
              cutOff);
  EXPECT_LE(peakKb, totalsKb + kBesideTotalsKb + allowanceKb) << "OutputTotalMiB + InputTotalMiB + 64 MiB";
  EXPECT_EQ(server.countInLog("ip 127.4.9.1, "), 0) << "the honest member was cut off";
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 1);
}

const CrowdCase kCrowdCases[] = {
    {"chat, default budgets", false, false},
    {"chat, budgets raised", true, false},
    {"chat and echoes, budgets raised", true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CrowdMemory, ::testing::ValuesIn(kCrowdCases),
                         [](const ::testing::TestParamInfo<CrowdCase>& param) {
                           std::string name = param.param.name;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
