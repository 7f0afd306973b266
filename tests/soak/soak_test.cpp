// The soak: one real server, 300 clients on their own addresses for about a
// minute of mixed load (valid requests, malformed frames, resets, slow
// readers, floods, reconnects within and after the grace time), driven by
// one thread. Afterwards the server must answer a fresh client at once,
// its memory must have stayed bounded, no well-behaved client may have
// missed a frame it was owed, and it must stop cleanly.
//
// LOBBY_SOAK_SEED sets the seed (printed), LOBBY_SOAK_SECONDS the load time,
// LOBBY_SOAK_SERVER another server binary (an unsanitized build, to measure),
// LOBBY_SOAK_CONSOLE a file to keep the server's console in.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "soak/measured_server.h"
#include "soak/soak_cast.h"
#include "soak/soak_driver.h"
#include "soak/soak_probe.h"
#include "soak/soak_summary.h"
#include "soak/server_sanitizer.h"
#include "support/server_process.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultSeed = 20240611;
constexpr int64_t kDefaultLoadSeconds = 60;
// Bounds of the waits after the load; both end early once all is there.
constexpr int64_t kDrainWaitMs = 30000;
constexpr int64_t kLeaveWaitMs = 20000;
constexpr int kExitWaitMs = 30000;
// The server needs more than one connection per client while others
// reconnect; the listener counts as one.
constexpr int kMaxConnections = 1000;
constexpr const char* kProbeAddress = "127.1.9.1";
constexpr const char* kSlowConsumerLine = "Slow consumer removed; socket ";
// The heavy game relays 273 KB/s on purpose, 16 times an honest game, and
// the over-cap pair and the unread game-time flooder must reach the output
// caps: the relay budgets, which would hold those senders back long before,
// are raised for them (their own tests hold them). Every other limit keeps
// its default.
constexpr const char* kSoakSettings =
    "[Limits]\nUserBytesPerSecond=1000000000\nUserBurstBytes=1000000000\n"
    "GameBytesPerSecond=1000000000\nGameBurstBytes=1000000000\n";

// Memory bound of the server process (VmHWM), in KiB, over its resident
// set at the start. The server's buffers are capped per connection (256 KiB
// input, 4 MiB output, one 64 KiB frame in hand), but only connections that
// stop reading come near the output cap: the over-cap reader and the
// unread game-time flooder. A growing buffer may briefly hold twice its
// content. The heavy game's slow reader queues at most 3.3 MB per pause.
// Every other connection holds a few frames at a time.
constexpr long kCutOffConnectionsKb = 2 * 2 * (4096 + 64);
constexpr long kSlowReaderKb = 2 * 3300;
constexpr long kPerConnectionKb = 64;
constexpr long kMemoryAllowanceKb =
    kCutOffConnectionsKb + kSlowReaderKb + kPerConnectionKb * SoakCast::kClients + kSanitizerAllowanceKb;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int countOf(const std::string& text, const std::string& pattern) {
  int count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + pattern.size())) ++count;
  return count;
}

// The console lines that start with pattern (from the pattern on).
std::vector<std::string> linesWith(const std::string& console, const std::string& pattern) {
  std::vector<std::string> lines;
  for (size_t at = console.find(pattern); at != std::string::npos; at = console.find(pattern, at + 1)) {
    lines.push_back(console.substr(at, console.find('\n', at) - at));
  }
  return lines;
}

// The addresses in "Slow consumer removed; socket %d, ip %s, ..." lines.
std::multiset<std::string> slowConsumerAddresses(const std::vector<std::string>& lines) {
  std::multiset<std::string> addresses;
  for (const std::string& line : lines) {
    const size_t from = line.find(", ip ");
    if (from == std::string::npos) continue;
    addresses.insert(line.substr(from + 5, line.find(',', from + 5) - (from + 5)));
  }
  return addresses;
}

// What the run ended with.
struct Outcome {
  bool drained = false;
  bool left = false;
  ProbeResult probe;
  ProcessMemory memory;
  int exitStatus = -1;
};

// The phases after the server is up: the load, the drain, the leaving of
// the steady games; then the fresh client, the memory, and the stop.
Outcome runPhases(SoakContext& context, SoakDriver& driver, SoakCast& cast, ServerProcess& server) {
  Outcome outcome;
  driver.runUntil(context.loadMs, nullptr);
  context.phase = SoakPhase::Drain;
  outcome.drained = driver.runUntil(context.nowMs() + kDrainWaitMs, [&cast] { return cast.allOwed(); });
  context.phase = SoakPhase::Leave;
  outcome.left = driver.runUntil(context.nowMs() + kLeaveWaitMs,
                                 [&cast] { return cast.allGamesFinished() && cast.allOwed(); });
  context.phase = SoakPhase::Done;
  cast.settle();
  outcome.probe = probeServer(context.port, kProbeAddress);
  outcome.memory = readProcessMemory(server.pid());
  driver.drainConsole();
  server.signal(SIGINT);
  outcome.exitStatus = server.waitExit(kExitWaitMs);
  return outcome;
}

void expectEveryOwedFrame(const Outcome& outcome, const SoakStats& stats) {
  EXPECT_TRUE(outcome.drained) << "owed frames still missing after the drain";
  EXPECT_TRUE(outcome.left) << "steady games did not leave and finish in time";
  EXPECT_EQ(stats.failureCount(), 0u) << "see the failures in the summary";
  for (const auto& [category, tally] : stats.frames()) EXPECT_EQ(tally.got, tally.owed) << category;
}

void expectCutOffsAsDue(const SoakCast& cast, const std::multiset<std::string>& removed) {
  for (const std::string& address : cast.mustBeCutOffAddresses()) {
    EXPECT_EQ(removed.count(address), 1u) << address << " must be removed as a slow consumer";
  }
  for (const std::string& address : cast.wellBehavedAddresses()) {
    EXPECT_EQ(removed.count(address), 0u) << address << " was cut off";
  }
}

void expectCleanStop(const Outcome& outcome, const std::string& console) {
  EXPECT_EQ(outcome.exitStatus, 1) << "exit status after SIGINT";
  for (const char* text : {"runtime error", "AddressSanitizer", "LeakSanitizer", "Lobby invariant broken"}) {
    const size_t at = console.find(text);
    EXPECT_EQ(at, std::string::npos) << console.substr(at == std::string::npos ? 0 : at, 3000);
  }
  EXPECT_NE(console.find("Network manager is destroyed"), std::string::npos);
}

TEST(Soak, ThreeHundredClientsOfEveryKindForAMinute) {
  raiseOpenFileLimit();
  limitServerQuarantine();
  SoakContext context;
  context.seed = static_cast<uint32_t>(envNumber("LOBBY_SOAK_SEED", kDefaultSeed));
  context.loadMs = envNumber("LOBBY_SOAK_SECONDS", kDefaultLoadSeconds) * 1000;
  const std::string binary = envText("LOBBY_SOAK_SERVER", serverBinaryPath());
  std::printf("soak: seed %u (LOBBY_SOAK_SEED=%u repeats it), load %lld s\nsoak: server %s, ASAN_OPTIONS=%s\n",
              context.seed, context.seed, static_cast<long long>(context.loadMs / 1000), binary.c_str(),
              std::getenv("ASAN_OPTIONS"));

  TempFolder folder;
  folder.write("lobby.ini", kSoakSettings);
  ServerProcess server;
  const auto serverStart = Clock::now();
  ASSERT_TRUE(server.start(folder.path(), {"LAN", std::to_string(kMaxConnections), "soak", "0", "EU"}, binary));
  context.port = server.listenPort();
  ASSERT_NE(context.port, 0) << server.output();
  ASSERT_TRUE(server.waitForLog("New game was created General_chat"));
  SoakFigures figures;
  figures.startKb = readProcessMemory(server.pid()).residentKb;

  const auto start = Clock::now();
  context.nowMs = [start] { return msSince(start); };
  SoakDriver driver(context, server);
  context.serverSaid = [&driver](const std::string& text) { return driver.serverSaid(text); };
  SoakCast cast(context);
  cast.enlist(driver);
  const Outcome outcome = runPhases(context, driver, cast, server);

  const std::string& console = server.output();
  if (const std::string keep = envText("LOBBY_SOAK_CONSOLE", ""); !keep.empty()) {
    std::ofstream(keep, std::ios::binary) << console;
  }
  const std::vector<std::string> removedLines = linesWith(console, kSlowConsumerLine);
  figures.seed = context.seed;
  figures.loadMs = context.loadMs;
  figures.runMs = msSince(serverStart);
  figures.roles = cast.roleCounts();
  figures.peakKb = outcome.memory.peakKb;
  figures.endKb = outcome.memory.residentKb;
  figures.peakSampledKb = driver.peakSampledResidentKb();
  figures.residentTimelineKb = driver.residentTimeline();
  figures.boundKb = figures.startKb + kMemoryAllowanceKb;
  figures.slowConsumerLines = removedLines;
  figures.unknownPackets = countOf(console, "send an unknown packet");
  figures.usersForgotten = countOf(console, " was forgotten");
  figures.consoleBytes = console.size();
  figures.probeNameMs = outcome.probe.nameAnswerMs;
  figures.probeAllMs = outcome.probe.allAnswersMs;
  figures.rounds = driver.rounds();
  figures.longestRoundMs = driver.longestRoundMs();
  std::printf("%s", soakSummary(figures, context.stats).c_str());

  expectEveryOwedFrame(outcome, context.stats);
  EXPECT_TRUE(outcome.probe.nameAccepted && outcome.probe.created) << "a fresh client was not served";
  EXPECT_TRUE(outcome.probe.listedOwnGame) << "the fresh client's list lacks its game";
  EXPECT_TRUE(outcome.probe.echoed) << "the fresh client got no game time";
  // The kernel updates VmHWM lazily; a sample may lie a little above it.
  const long peakKb = std::max(outcome.memory.peakKb, figures.peakSampledKb);
  ASSERT_GT(peakKb, 0);
  EXPECT_LE(peakKb, figures.boundKb) << "peak resident set of the server";
  expectCutOffsAsDue(cast, slowConsumerAddresses(removedLines));
  expectCleanStop(outcome, console);
}

}  // namespace
