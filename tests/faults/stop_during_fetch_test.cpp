// A stop signal while the server's start-up registration waits for a slow
// script host: the real binary in the test's network namespace, the host
// on port 80. The server sees the stop once the fetch has ended (answered
// or timed out), then unregisters if it registered and shuts down, in that
// order, with exit status 1; a second signal of the same kind ends it at
// once.
#include <signal.h>
#include <string.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_host.h"
#include "faults/isolation.h"
#include "net/http_fetch.h"
#include "support/server_process.h"
#include "support/temp_folder.h"

namespace {

// The cache points at the slow host; the reference host (127.0.0.9) does
// not exist, so a failed answer cannot be retried through it.
constexpr char kIni[] =
    "[NetSetup]\n"
    "RefHost=127.0.0.9\n"
    "RefFile=http://127.0.0.9/zor.txt\n"
    "ScrHost=127.0.0.1\n"
    "ScrFile=http://127.0.0.1/zor.pl\n";
constexpr int kLateAnswerMs = 3000;
// Beyond the fetch and the unregistration: a loaded machine.
constexpr int kSlackMs = 5000;

struct StopCase {
  const char* name;
  int signal;
  // The script host's reply to the registration.
  HostReply reply;
  // The same signal once more, as soon as the first was taken.
  bool twice;
  int exitStatus;
  bool registered;
};

// Test names and failure messages show the case by its name.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const StopCase kCases[] = {
    {"InterruptWhileTheAnswerIsLate", SIGINT, {HostFault::Answer, "Registered\nOk\n", kLateAnswerMs}, false, 1, true},
    {"TerminateWhileTheHostNeverAnswers", SIGTERM, {HostFault::Silent, "", 0}, false, 1, false},
    {"SecondInterruptEndsAtOnce", SIGINT, {HostFault::Answer, "Registered\nOk\n", kLateAnswerMs}, true,
     128 + SIGINT, false},
};

// Waits until the process has taken signal once: its handler is installed
// for one use, so the signal is then no longer caught (SigCgt).
bool handledOnce(pid_t pid, int signal, int timeoutMs) {
  constexpr int kStepMs = 10;
  for (int waited = 0; waited <= timeoutMs; waited += kStepMs) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if ((caught & (1ull << (signal - 1))) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  return false;
}

// Where text stands in log, or npos.
size_t at(const std::string& log, const std::string& text) { return log.find(text); }

class StopDuringFetch : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopDuringFetch, StopsOnceTheFetchHasEnded) {
  if (!isolated()) GTEST_SKIP() << kNeedsIsolation;
  const StopCase& c = GetParam();
  const HostReply unregistered{HostFault::Answer, "Unregistered\nOk\n", 0};
  FaultHost host(
      [&](const std::string& line) { return line.find("action=unreg") != std::string::npos ? unregistered : c.reply; },
      "127.0.0.1", 80);
  ASSERT_TRUE(host.listening());
  TempFolder folder;
  folder.write("zor.ini", kIni);
  ServerProcess server;
  ASSERT_TRUE(server.start(folder.path(), {"INET", "16", "Lobby", "0", "EU"}));
  ASSERT_TRUE(host.waitForRequest("action=reg", 5000)) << server.output();

  server.signal(c.signal);
  if (c.twice) {
    // Two signals sent at once may arrive as one.
    ASSERT_TRUE(handledOnce(server.pid(), c.signal, 2000));
    server.signal(c.signal);
  }
  const int limitMs = (c.reply.fault == HostFault::Silent ? HttpFetch::kFetchTimeoutMs : kLateAnswerMs) + kSlackMs;
  EXPECT_EQ(server.waitExit(limitMs), c.exitStatus) << strsignal(c.signal) << "\n" << server.output();

  const std::string log = folder.read("zorserver.log");
  const std::vector<std::string> requests = host.requests();
  if (c.twice) {
    EXPECT_EQ(at(log, "Registred server"), std::string::npos) << "ended before the answer came";
    EXPECT_EQ(requests.size(), 1u);
    return;
  }
  if (c.registered) {
    // Registered, the own user and General_chat, no pass, then unregistered
    // and shut down.
    const size_t registeredAt = at(log, "net   Registred server: Lobby, port ");
    const size_t chatAt = at(log, "New game was created General_chat");
    const size_t unregisteredAt = at(log, "net   Unregistred");
    const size_t destroyedAt = at(log, "Network manager is destroyed");
    ASSERT_NE(destroyedAt, std::string::npos) << log;
    EXPECT_LT(registeredAt, chatAt) << log;
    EXPECT_LT(chatAt, unregisteredAt) << log;
    EXPECT_LT(unregisteredAt, destroyedAt) << log;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("?action=unreg"), std::string::npos) << requests[1];
  } else {
    // The fetch times out, the answer is no Ok and the reference host is
    // not there: the run ends without a lobby and without unregistering.
    EXPECT_NE(at(log, " timed out"), std::string::npos) << log;
    EXPECT_NE(at(log, "net E http://127.0.0.1/zor.pl could not register server"), std::string::npos) << log;
    EXPECT_NE(at(log, "srv E Could not register server"), std::string::npos) << log;
    EXPECT_EQ(at(log, "New game was created General_chat"), std::string::npos) << log;
    EXPECT_EQ(requests.size(), 1u) << "no unregistration";
  }
}

INSTANTIATE_TEST_SUITE_P(SlowScriptHost, StopDuringFetch, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
