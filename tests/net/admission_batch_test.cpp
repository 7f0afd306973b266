// Admission of clients that connect all at once: every waiting client is
// accepted within a few passes, each through the admission rules in the
// order it connected, and each is listed for the lobby to make its user.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/loopback_client.h"
#include "net/net_fixture.h"
#include "net/net_invariants.h"
#include "net/net_manager.h"
#include "support/manual_clock.h"

namespace {

constexpr int kPassWait = 10;  // 1 ms per pass at most
constexpr int kMaxPasses = 500;

class AdmissionBatchTest : public NetFixture {
 protected:
  void TearDown() override {
    for (int fd : clients_) ::close(fd);
    NetFixture::TearDown();
  }

  // Connects from 127.0.0.octet; the kernel completes it into the listen
  // queue before the server accepts anything.
  int connectFrom(int octet) {
    const int fd = connectLoopbackClient(octet, net_.listenPort());
    EXPECT_GE(fd, 0) << "client 127.0.0." << octet << ": " << std::strerror(errno);
    clients_.push_back(fd);
    return fd;
  }

  // Passes until the listener has nothing left waiting (one pass finds it
  // not ready) or kMaxPasses; returns the passes that accepted something.
  int passesUntilQueueEmpty() {
    int accepting = 0;
    for (int i = 0; i < kMaxPasses; ++i) {
      EXPECT_TRUE(net_.selectPass(kPassWait));
      const bool listenerReady = net_.readyRead().contains(net_.listener());
      EXPECT_TRUE(net_.readPass());
      EXPECT_TRUE(net_.writePass());
      std::string report;
      EXPECT_TRUE(checkNetInvariants(net_, report)) << report;
      if (!listenerReady) return accepting;
      ++accepting;
    }
    return accepting;
  }

  std::vector<int> clients_;
};

// True when the server has closed fd's connection (end of stream or reset).
bool seesClose(int fd) {
  pollfd watch{fd, POLLIN, 0};
  if (::poll(&watch, 1, 2000) != 1) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

TEST_F(AdmissionBatchTest, ClientsConnectingAtOnceAreAllAdmittedWithinBoundedPasses) {
  constexpr int kClients = 200;
  openServer(kClients + 1);  // the listener counts as one
  for (int octet = 2; octet < 2 + kClients; ++octet) connectFrom(octet);

  const int passes = passesUntilQueueEmpty();
  EXPECT_EQ(net_.connectionCount(), kClients + 1);
  EXPECT_LE(passes, (kClients + NetManager::kAcceptsPerPass - 1) / NetManager::kAcceptsPerPass + 1);

  // Every admitted client is listed once for the lobby, the listener not.
  const std::vector<int> added = net_.takeAddedSockets();
  EXPECT_EQ(added.size(), static_cast<size_t>(kClients));
  const std::set<int> distinct(added.begin(), added.end());
  EXPECT_EQ(distinct.size(), added.size());
  EXPECT_EQ(distinct.count(net_.listener()), 0u);
  for (int octet = 2; octet < 2 + kClients; ++octet) {
    EXPECT_EQ(distinct.count(openSocketFrom(octet)), 1u) << "127.0.0." << octet;
  }
}

// While a crowd connects, the lobby looks at the listen queue again between
// its turns: a look in a pass whose read pass found clients waiting takes in
// those that came since, through the same rules; in a pass that found none
// it takes nobody until kListenLookIntervalMs have passed since the last
// look, and then does.
TEST_F(AdmissionBatchTest, ALookBetweenTurnsTakesInWhileClientsWereWaitingOrOnceItsIntervalPassed) {
  constexpr int kClients = 6;
  ManualClock clock;
  net_.useClock(clock);
  openServer(kClients + 2);
  connectFrom(2);
  connectFrom(3);
  ASSERT_TRUE(net_.selectPass(kPassWait));
  ASSERT_TRUE(net_.readyRead().contains(net_.listener()));
  ASSERT_TRUE(net_.readPass());
  EXPECT_EQ(net_.connectionCount(), 3);
  connectFrom(4);
  connectFrom(5);
  connectFrom(3);  // present already: refused, as by the read pass
  net_.acceptMore();
  EXPECT_EQ(net_.connectionCount(), 5);
  EXPECT_TRUE(seesClose(clients_.back())) << "the second connection from 127.0.0.3";
  EXPECT_EQ(net_.takeAddedSockets().size(), 4u);

  // A pass whose wait found the listener not ready.
  for (int i = 0; i < kMaxPasses && net_.readyRead().contains(net_.listener()); ++i) {
    ASSERT_TRUE(net_.selectPass(kPassWait));
    ASSERT_TRUE(net_.readPass());
  }
  ASSERT_FALSE(net_.readyRead().contains(net_.listener()));
  connectFrom(6);
  net_.acceptMore();
  EXPECT_EQ(net_.connectionCount(), 5);
  clock.advance(NetManager::kListenLookIntervalMs - 1);
  net_.acceptMore();
  EXPECT_EQ(net_.connectionCount(), 5);
  clock.advance(1);
  net_.acceptMore();
  EXPECT_EQ(net_.connectionCount(), 6);
  EXPECT_EQ(net_.takeAddedSockets().size(), 1u);
  std::string report;
  EXPECT_TRUE(checkNetInvariants(net_, report)) << report;
}

// One batch, in connect order, of which some are refused mid-batch.
struct BatchCase {
  const char* name;
  int maxConnections;          // the listener counts as one
  std::vector<int> octets;     // source addresses, in connect order
  std::vector<bool> admitted;  // per client: admitted, or closed at once
  int limitLines;              // "Can not accept any more connections"
  int addressLines;            // "Only one connection per ip"
};

TEST_F(AdmissionBatchTest, EachClientOfABatchPassesTheAdmissionRulesInOrder) {
  const BatchCase cases[] = {
      {"limit reached mid-batch", 4, {2, 3, 4, 5, 6}, {true, true, true, false, false}, 2, 0},
      {"second connection from one address mid-batch",
       16,
       {2, 3, 2, 4},
       {true, true, false, true},
       0,
       1},
      {"at the limit a twin is refused for the limit",
       3,
       {2, 3, 2},
       {true, true, false},
       1,
       0},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    clients_.clear();
    SetUp();
    openServer(c.maxConnections);
    std::vector<int> fds;
    for (int octet : c.octets) fds.push_back(connectFrom(octet));

    passesUntilQueueEmpty();
    int admittedCount = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (c.admitted[i]) {
        ++admittedCount;
        pollfd watch{fds[i], POLLIN, 0};
        EXPECT_EQ(::poll(&watch, 1, 0), 0) << "client " << i << " should stay connected";
      } else {
        EXPECT_TRUE(seesClose(fds[i])) << "client " << i << " should be refused";
      }
    }
    EXPECT_EQ(net_.connectionCount(), admittedCount + 1);
    EXPECT_EQ(net_.takeAddedSockets().size(), static_cast<size_t>(admittedCount));
    EXPECT_EQ(countLines("net w Can not accept any more connections"), c.limitLines);
    EXPECT_EQ(countLines("net w Only one connection per ip"), c.addressLines);
    net_.shutdown();
  }
}

}  // namespace
