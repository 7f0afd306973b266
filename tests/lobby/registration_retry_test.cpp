// The master-list renewal of a running INET server, in fake time, against
// a scripted web host on loopback that serves the reference document and
// the script and can be told to refuse. An outage of the master list costs
// the server its listing, never its players: the renewal is tried again
// after growing delays, and a success brings the 25-minute rhythm back.
#include <atomic>
#include <string>
#include <vector>

#include "common/frame.h"
#include "lobby_server_fixture.h"
#include "net/scripted_host.h"
#include "report/report_manager.h"
#include "support/log_lines.h"

namespace {

constexpr char kReferenceRequest[] = "GET http://127.0.0.1/zor/reference.txt HTTP/1.0";
constexpr char kScriptRequest[] = "GET http://127.0.0.1/cgi-bin/zor.pl?version=0.9b&action=reg&name=Lobby&port=";
constexpr char kRetryLine[] = "srv w Registration will be retried in ";

class RetryTest : public LobbyServerTest {
 protected:
  RetryTest() {
    serverType_ = INET;
    useMasterListAt(host_.port());
  }

  // Registration requests that reached the script.
  int attempts() const {
    int count = 0;
    for (const std::string& request : host_.requests()) count += request.rfind(kScriptRequest, 0) == 0 ? 1 : 0;
    return count;
  }

  // A pass's wait runs the loop's timers, the renewal's among them; the
  // lobby's part of the pass then starts the renewal when that timer marked
  // it due, and the passes that follow carry the exchange to its end.
  void renewalPass() {
    net_.loop().runDueTimers();
    lobbyPass();
    EXPECT_TRUE(passUntil([this] { return !server_.exchange().running(); })) << "the exchange did not end";
  }

  // Moves the fake clock until the lobby's timer reads lobbyMs.
  void advanceTo(int64_t lobbyMs) { clock_.advance(lobbyMs - server_.timer.elapsed()); }

  // The delays the retry lines announced, in minutes, in order.
  std::vector<std::string> announcedDelays() {
    flushLogFile();
    std::vector<std::string> delays;
    for (const std::string& line : loggedLines(folder_.path() / "zorserver.log")) {
      if (line.rfind(kRetryLine, 0) == 0) delays.push_back(line.substr(sizeof kRetryLine - 1));
    }
    return delays;
  }

  std::atomic<bool> refusing_{false};
  ScriptedHost host_{[this](const std::string& line) -> std::vector<std::string> {
    if (line == kReferenceRequest) return {"127.0.0.1\r\ncgi-bin/zor.pl\r\n"};
    if (line.rfind(kScriptRequest, 0) != 0) return {"HTTP/1.0 404 Not Found\r\n\r\n"};
    return {refusing_ ? "Error: list is down\n" : "Registered\nOk\n"};
  }};
};

TEST_F(RetryTest, OutageKeepsThePlayersAndRetriesWithGrowingDelays) {
  ASSERT_EQ(attempts(), 1) << "registered at the start";
  TestClient alice("127.0.0.2");
  connectNamed(alice, "Alice");

  refusing_ = true;
  advanceTo(server_.lastRegistration + ServerManager::kRegistrationIntervalMs);
  renewalPass();
  EXPECT_EQ(attempts(), 1) << "renewed only after more than 25 minutes";
  advanceTo(server_.timer.elapsed() + 1);
  // As a pass leaves it that holds its output back for a burst: the
  // exchange must send its request all the same.
  net_.setHoldingOutput(true);
  renewalPass();
  // The cached script refused, then the one the reference document names.
  EXPECT_EQ(attempts(), 3);
  EXPECT_EQ(countInLog("srv E Could not register server"), 1);

  // Each failure announces the next delay; no attempt comes before it ends.
  // The cache is empty now, so an attempt is one request to the script.
  for (const int64_t minutes : {1, 2, 4, 8, 16, 25}) {
    SCOPED_TRACE(std::to_string(minutes) + " min");
    const int before = attempts();
    advanceTo(server_.timer.elapsed() + minutes * ServerManager::kMinuteMs);
    renewalPass();
    EXPECT_EQ(attempts(), before);
    advanceTo(server_.timer.elapsed() + 1);
    renewalPass();
    EXPECT_EQ(attempts(), before + 1);
  }
  EXPECT_EQ(announcedDelays(), (std::vector<std::string>{"1 min", "2 min", "4 min", "8 min", "16 min", "25 min",
                                                         "25 min"}));

  // The list answers again: registered at the next retry.
  refusing_ = false;
  const int before = attempts();
  advanceTo(server_.timer.elapsed() + ServerManager::kMaxRetryDelayMs + 1);
  renewalPass();
  EXPECT_EQ(attempts(), before + 1);
  EXPECT_EQ(countInLog("net   Registred server: Lobby, port " + std::to_string(net_.listenPort())), 2);
  EXPECT_EQ(announcedDelays().size(), 7u) << "a success announces no retry";

  // Alice was never dropped and is served as before.
  EXPECT_EQ(countInLog("lost connection"), 0);
  ASSERT_TRUE(alice.sendFrame(MsgGameTime));
  std::optional<ReceivedFrame> answer;
  EXPECT_TRUE(passUntil([&] { return (answer = alice.receiveFrame(1)).has_value(); }));

  // The normal renewal follows, and a new outage starts again at 1 minute.
  refusing_ = true;
  const int renewed = attempts();
  advanceTo(server_.lastRegistration + ServerManager::kRegistrationIntervalMs);
  renewalPass();
  EXPECT_EQ(attempts(), renewed);
  advanceTo(server_.timer.elapsed() + 1);
  renewalPass();
  EXPECT_EQ(attempts(), renewed + 2) << "the cached script, then the fresh one";
  EXPECT_EQ(announcedDelays().back(), "1 min");
}

}  // namespace
