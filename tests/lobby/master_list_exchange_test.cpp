// The master-list exchange of a running INET lobby while the master list is
// slow: a script host that accepts and then says nothing, one that drips a
// byte every 2 s, and a name service that answers only when the test says.
// The lobby is real and in process, its clients real loopback sockets (one
// 127.x address each), the exchange's time-outs on the lobby's fake clock.
// Throughout a renewal and a retry the clients keep getting their answers
// while the exchange is still pending, and none is dropped; the stop's
// unregistration ends within its bound, before the connections close.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "common/frame.h"
#include "faults/fault_host.h"
#include "lobby_server_fixture.h"
#include "net/held_resolver.h"
#include "net/http_fetch.h"
#include "net/threaded_name_resolver.h"

namespace {

using WallClock = std::chrono::steady_clock;

constexpr char kReferenceRequest[] = "GET http://127.0.0.1/zor/reference.txt HTTP/1.0";
// A drip of one byte every 2 s shows in this much real time.
constexpr int64_t kDripWatchMs = 2500;
constexpr int kServedRounds = 3;
// The fake time a pass of the stop's drive moves on.
constexpr int64_t kStopPassMs = 100;

// Looks names up on the lobby's own threaded resolver, or, while holding,
// holds them until the test releases them.
class SwitchedResolver final : public NameResolver {
 public:
  std::unique_ptr<NameLookup> lookUp(const std::string& host, EventLoop& loop, Answer answer) override {
    return holding ? held.lookUp(host, loop, std::move(answer)) : threaded.lookUp(host, loop, std::move(answer));
  }
  bool holding = false;
  HeldResolver held;
  ThreadedNameResolver threaded;
};

struct SlowCase {
  const char* name;
  HostReply reply;
};
void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

const SlowCase kSlowHosts[] = {
    {"Silent", {HostFault::Silent, "", 0}},
    {"DripsAByteEvery2s", {HostFault::Drip, "Registered\n", 2000}},
};

class ExchangeWhileServing : public LobbyServerTest {
 protected:
  ExchangeWhileServing() {
    serverType_ = INET;
    useMasterListAt(host_.port());
    // The listener and three clients: every slot is taken during the
    // exchanges below, and still the master list is reached.
    server_.maxConnections = 4;
    server_.useNameResolver(resolver_);
    server_.hooks.waiting = [this] {
      ++waitingPasses_;
      if (advanceWhileWaiting_) clock_.advance(kStopPassMs);
    };
  }

  void setScriptReply(const HostReply& reply) {
    std::lock_guard lock(mutex_);
    scriptReply_ = reply;
  }
  void setUnregistrationReply(const HostReply& reply) {
    std::lock_guard lock(mutex_);
    unregistrationReply_ = reply;
  }

  int scriptRequests() const {
    int count = 0;
    for (const std::string& line : host_.requests()) count += line.find("action=reg&") != std::string::npos;
    return count;
  }

  void advanceTo(int64_t lobbyMs) { clock_.advance(lobbyMs - server_.timer.elapsed()); }

  // Connects the three clients, all named, all in General_chat.
  void connectClients() {
    connectNamed(alice_, "Alice");
    connectNamed(bob_, "Bob");
    connectNamed(sameAsHost_, "Host");
    drain(alice_);
    drain(bob_);
    drain(sameAsHost_);
  }

  // Runs passes until client got a chat line with text; other frames are
  // passed over.
  bool chatArrives(TestClient& client, const std::string& text) {
    return passUntil([&] {
      while (const auto frame = client.receiveFrame(1)) {
        if (frame->type == MsgChat && frame->text() == text) return true;
      }
      return false;
    });
  }
  void drain(TestClient& client) { passUntil([&] { return !client.receiveFrame(1).has_value(); }); }

  // While the exchange stays pending, each client gets its answers: a game
  // time for Alice, her chat relayed to Bob and to the client that shares
  // the master list's address. A dripping host is watched long enough for
  // its bytes to come. Keeps the longest wait for an answer.
  void expectServedWhilePending(const char* when, bool dripping, int rounds = kServedRounds) {
    SCOPED_TRACE(when);
    if (dripping) {
      // Passes alone while the bytes drip in: a chat line per round would
      // soon be over the lobby's chat budget, which refills in fake time.
      const auto start = WallClock::now();
      passUntil([&] { return WallClock::now() - start >= std::chrono::milliseconds(kDripWatchMs); });
      passUntil([&] { return WallClock::now() - start >= std::chrono::milliseconds(kDripWatchMs); });
    }
    for (int round = 0; round < rounds; ++round) {
      ASSERT_TRUE(server_.exchange().running()) << "the exchange ended before the clients were served";
      const auto asked = WallClock::now();
      ASSERT_TRUE(alice_.sendFrame(MsgGameTime));
      std::optional<ReceivedFrame> answer;
      ASSERT_TRUE(passUntil([&] { return (answer = alice_.receiveFrame(1)).has_value(); })) << "no game time";
      EXPECT_EQ(answer->type, MsgGameTime);
      noteWait(asked);

      const std::string line = std::string(when) + " " + std::to_string(round);
      const auto said = WallClock::now();
      ASSERT_TRUE(alice_.sendFrame(MsgChat, Payload().raw(line).bytes()));
      EXPECT_TRUE(chatArrives(bob_, line)) << "chat not relayed";
      noteWait(said);
      EXPECT_TRUE(chatArrives(sameAsHost_, line)) << "chat not relayed";
      ++answered_;
    }
    EXPECT_TRUE(server_.exchange().running()) << "every answer came while the exchange was pending";
  }
  void noteWait(WallClock::time_point since) {
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(WallClock::now() - since).count();
    if (waited > longestWaitMicros_) longestWaitMicros_ = waited;
  }
  void reportWaits(const char* what) {
    std::printf("[ latency ] %s: %d rounds answered while pending, longest wait %.1f ms\n", what, answered_,
                static_cast<double>(longestWaitMicros_) / 1000.0);
    RecordProperty("longest_wait_us", std::to_string(longestWaitMicros_));
  }

  // Nobody was dropped, and every client is still served.
  void expectNobodyDropped() {
    EXPECT_EQ(countInLog("lost connection"), 0);
    EXPECT_EQ(net_.connectionCount(), 4);
    for (TestClient* client : {&alice_, &bob_, &sameAsHost_}) EXPECT_NE(server_.findUser(client->id()), nullptr);
  }

  std::mutex mutex_;
  HostReply scriptReply_{HostFault::Answer, "Registered\nOk\n", 0};
  HostReply unregistrationReply_{HostFault::Answer, "Unregistered\nOk\n", 0};
  FaultHost host_{[this](const std::string& line) {
                    std::lock_guard lock(mutex_);
                    if (line.rfind(kReferenceRequest, 0) == 0) {
                      return HostReply{HostFault::Answer, "127.0.0.1\r\ncgi-bin/zor.pl\r\n", 0};
                    }
                    if (line.find("action=unreg") != std::string::npos) return unregistrationReply_;
                    if (line.find("action=reg&") != std::string::npos) return scriptReply_;
                    return HostReply{HostFault::Answer, "", 0};
                  },
                  "127.0.0.1"};
  SwitchedResolver resolver_;
  TestClient alice_{"127.0.0.2"};
  TestClient bob_{"127.0.0.3"};
  // The master list's host is at 127.0.0.1 too.
  TestClient sameAsHost_{"127.0.0.1"};
  int waitingPasses_ = 0;
  bool advanceWhileWaiting_ = false;
  int answered_ = 0;
  int64_t longestWaitMicros_ = 0;
};

class SlowScriptHost : public ExchangeWhileServing, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowScriptHost, RenewalAndRetryLeaveTheClientsServed) {
  const bool dripping = GetParam().reply.fault == HostFault::Drip;
  connectClients();
  ASSERT_EQ(scriptRequests(), 1) << "registered at the start";
  setScriptReply(GetParam().reply);

  // The renewal: the cached script is asked and does not answer.
  advanceTo(server_.lastRegistration + ServerManager::kRegistrationIntervalMs + 1);
  ASSERT_TRUE(passUntil([&] { return scriptRequests() == 2; }));
  EXPECT_EQ(server_.exchange().step(), MasterListExchange::Step::CachedFetch);
  expectServedWhilePending("renewal, cached script", dripping);

  // Its time-out empties the cache; the reference document names the same
  // script, which does not answer either.
  clock_.advance(HttpFetch::kFetchTimeoutMs);
  ASSERT_TRUE(passUntil([&] { return scriptRequests() == 3; }));
  EXPECT_EQ(server_.exchange().step(), MasterListExchange::Step::ScriptFetch);
  expectServedWhilePending("renewal, fresh script", dripping);
  clock_.advance(HttpFetch::kFetchTimeoutMs);
  ASSERT_TRUE(passUntil([&] { return !server_.exchange().running(); }));
  EXPECT_EQ(countInLog("srv E Could not register server"), 1);
  EXPECT_EQ(countInLog("srv w Registration will be retried in 1 min"), 1);
  EXPECT_EQ(countInLog(" timed out"), 2);

  // The retry, a minute later, through the reference document.
  advanceTo(server_.lastFailedRegistration + ServerManager::kFirstRetryDelayMs + 1);
  ASSERT_TRUE(passUntil([&] { return scriptRequests() == 4; }));
  expectServedWhilePending("retry", dripping);
  clock_.advance(HttpFetch::kFetchTimeoutMs);
  ASSERT_TRUE(passUntil([&] { return !server_.exchange().running(); }));
  EXPECT_EQ(countInLog("srv w Registration will be retried in 2 min"), 1);

  // The list answers again: the next retry registers, on a full server.
  setScriptReply({HostFault::Answer, "Registered\nOk\n", 0});
  advanceTo(server_.lastFailedRegistration + 2 * ServerManager::kFirstRetryDelayMs + 1);
  ASSERT_TRUE(passUntil([&] { return !server_.exchange().running() && server_.retryDelayMs == 0; }));
  EXPECT_EQ(countInLog("net   Registred server: Lobby, port " + std::to_string(net_.listenPort())), 2);
  EXPECT_EQ(server_.counters().registrationAttempts, 4u);
  EXPECT_EQ(server_.counters().registrationFailures, 2u);
  expectNobodyDropped();
  reportWaits(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(MasterList, SlowScriptHost, ::testing::ValuesIn(kSlowHosts),
                         [](const auto& test) { return std::string(test.param.name); });

// A name service that takes as long as the test likes: the renewal waits
// for it, its look-up time-out ends it, and at the retry an answer that
// comes after seconds of serving lets the registration through.
TEST_F(ExchangeWhileServing, SlowNameServiceLeavesTheClientsServed) {
  connectClients();
  resolver_.holding = true;

  advanceTo(server_.lastRegistration + ServerManager::kRegistrationIntervalMs + 1);
  ASSERT_TRUE(passUntil([&] { return resolver_.held.held() == 1; }));
  EXPECT_EQ(server_.exchange().step(), MasterListExchange::Step::CachedConnect);
  expectServedWhilePending("renewal, cached host", false);
  clock_.advance(HttpFetch::kLookupTimeoutMs);
  // The cached host's look-up gave up; the reference host's is held too.
  ASSERT_TRUE(passUntil([&] { return resolver_.held.held() == 1 && resolver_.held.hosts().size() == 2; }));
  EXPECT_EQ(server_.exchange().step(), MasterListExchange::Step::ReferenceConnect);
  expectServedWhilePending("renewal, reference host", false);
  clock_.advance(HttpFetch::kLookupTimeoutMs);
  ASSERT_TRUE(passUntil([&] { return !server_.exchange().running(); }));
  EXPECT_EQ(countInLog("net w Look-up of the host 127.0.0.1 timed out"), 2);
  EXPECT_EQ(countInLog("srv w Registration will be retried in 1 min"), 1);
  EXPECT_EQ(scriptRequests(), 1) << "no request without an address";

  // The retry: held for ten seconds of fake time, served all along, then
  // answered.
  advanceTo(server_.lastFailedRegistration + ServerManager::kFirstRetryDelayMs + 1);
  ASSERT_TRUE(passUntil([&] { return resolver_.held.held() == 1; }));
  // One chat line a second stays within the lobby's chat budget.
  for (int second = 0; second < 10; ++second) {
    clock_.advance(1000 - (second == 9 ? 1 : 0));
    expectServedWhilePending("retry, held", false, 1);
  }
  ASSERT_TRUE(passUntil([&] {
    resolver_.held.release();
    return !server_.exchange().running();
  }));
  EXPECT_EQ(server_.retryDelayMs, 0) << "registered at the retry";
  EXPECT_EQ(scriptRequests(), 2);
  expectNobodyDropped();
  reportWaits("SlowNameService");
}

// Passes driven outside the loop feed the watchdog (hooks.waiting): at the
// start, and at the stop, whose unregistration against a silent host ends
// at its bound, before the connections close.
TEST_F(ExchangeWhileServing, StopUnregistersWithinItsBoundBeforeTheConnectionsClose) {
  EXPECT_GT(waitingPasses_, 0) << "the first registration fed the watchdog";
  connectClients();
  setUnregistrationReply({HostFault::Silent, "", 0});
  const int waitingBefore = waitingPasses_;
  advanceWhileWaiting_ = true;
  const int64_t before = clock_.nowMs();

  server_.closeLobby(true);
  closed_ = true;
  const int64_t tookMs = clock_.nowMs() - before;
  EXPECT_GE(tookMs, ServerManager::kUnregistrationBoundMs);
  EXPECT_LE(tookMs, ServerManager::kUnregistrationBoundMs + kStopPassMs) << "given up at the bound";
  EXPECT_GT(waitingPasses_, waitingBefore) << "the stop fed the watchdog";

  const std::string log = logText();
  const size_t givenUp = log.find("net w Unregistration got no answer within 3000 ms");
  const size_t failed = log.find("srv E Could not unregister server");
  // Where the first client's connection is removed in the log.
  size_t aliceGone = std::string::npos;
  for (size_t at = log.find("Connection removed; socket"); at != std::string::npos && aliceGone == std::string::npos;
       at = log.find("Connection removed; socket", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    if (line.ends_with(", ip 127.0.0.2")) aliceGone = at;
  }
  const size_t destroyed = log.find("Network manager is destroyed");
  ASSERT_NE(givenUp, std::string::npos) << log;
  ASSERT_NE(aliceGone, std::string::npos) << log;
  EXPECT_LT(failed, aliceGone) << "the unregistration ended before the connections closed\n" << log;
  EXPECT_LT(givenUp, failed);
  EXPECT_LT(aliceGone, destroyed);
  bool sent = false;
  for (const std::string& line : host_.requests()) sent = sent || line.find("action=unreg") != std::string::npos;
  EXPECT_TRUE(sent) << "the unregistration reached the host";
}

}  // namespace
