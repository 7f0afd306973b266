// Accepted clients carry the keepalive timers that end a silent peer; the
// slow test of half_open_test.cpp shows what they do.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "net/net_manager.h"
#include "report/report_manager.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

// Together with kPassWait this bounds the wait for the client: 50 passes of at most 100 ms, about
// 5 s.
constexpr int kPassLimit = 50;
// Each pass waits at most 100 ms (in 100 us units).
constexpr int kPassWait = 1000;

// A failed getsockopt gives -1, so it shows up as a mismatch in the EXPECT_EQ that called it.
int option(int socket, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  return ::getsockopt(socket, level, name, &value, &length) == 0 ? value : -1;
}

TEST(KeepaliveOptions, AcceptedClientsAreProbedAndBoundInUnacknowledgedOutput) {
  TempFolder folder;
  openLogFile((folder.path() / "zorserver.log").c_str());
  NetManager net;
  ASSERT_TRUE(net.startNetwork());
  // Port 0 lets the kernel choose a free port; the client asks listenPort() for the real one.
  net.setListenPort(0);
  ASSERT_TRUE(net.openListener());
  net.setAccepting(true);
  TestClient client("127.0.0.2");
  ASSERT_TRUE(client.connect(net.listenPort()));

  std::vector<int> added;
  // The client's connect can complete in the listen backlog, before the manager has accepted it,
  // so passes run until a socket is reported.
  for (int pass = 0; pass < kPassLimit && added.empty(); ++pass) {
    net.selectPass(kPassWait);
    net.readPass();
    added = net.takeAddedSockets();
  }
  ASSERT_EQ(added.size(), 1u);
  const int socket = added[0];
  EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPIDLE), NetManager::kKeepIdleSeconds);
  EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPINTVL), NetManager::kKeepIntervalSeconds);
  EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPCNT), NetManager::kKeepProbeCount);
  // In milliseconds, unlike the keepalive times above, which are in seconds.
  EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), NetManager::kUnacknowledgedLimitMs);
  net.shutdown();
}

}  // namespace
