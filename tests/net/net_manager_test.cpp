// The network manager on real loopback sockets: admission, framing, partial
// sends, lost and slow peers, the buffer caps, descriptor reuse and the
// orderly end. Every client binds its own 127.0.0.N, since the server admits
// one connection per address; every loop is bounded in passes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipv4.h"
#include "net/loopback_client.h"
#include "net/net_invariants.h"
#include "net/net_manager.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"
#include "support/log_lines.h"
#include "support/manual_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One pass waits at most this long (in 100 us units), so bounded loops of
// passes stay short when nothing is ready.
constexpr int kPassWait = 10;
constexpr int kMaxPasses = 3000;
constexpr int kFramePayloadBytes = 60000;
// Well below the output cap, well above a frame.
constexpr size_t kHeldBackBytes = 1 << 20;

Bytes pattern(size_t count, size_t seed) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((seed * 7 + i) % 251);
  return bytes;
}

// Reads whatever is there without waiting; false once the peer has closed
// or reset.
bool readAvailable(int fd, Bytes& into) {
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      into.insert(into.end(), chunk, chunk + n);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// True when the peer closes within about three seconds; bytes before the
// close are read and dropped.
bool seesClose(int fd) {
  Bytes ignored;
  for (int i = 0; i < 300; ++i) {
    if (!readAvailable(fd, ignored)) return true;
    pollfd watched{fd, POLLIN, 0};
    ::poll(&watched, 1, 10);
  }
  return false;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/net_tests.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    openLogFile((folder_ / "zorserver.log").c_str());
    ASSERT_TRUE(net_.startNetwork());
  }

  void TearDown() override {
    for (int fd : clients_) ::close(fd);
    std::filesystem::remove_all(folder_);
  }

  void openServer(int maxConnections = 16) {
    net_.setListenPort(0);
    net_.setMaxConnections(maxConnections);
    ASSERT_TRUE(net_.openListener());
    net_.setAccepting(true);
  }

  // A client connected from 127.0.0.octet; receiveBufferBytes > 0 makes it
  // a slow reader by shrinking its TCP window.
  int connectClient(int octet, int receiveBufferBytes = 0) {
    const int fd = connectLoopbackClient(octet, net_.listenPort(), receiveBufferBytes);
    EXPECT_GE(fd, 0) << "client 127.0.0." << octet << ": " << std::strerror(errno);
    clients_.push_back(fd);
    return fd;
  }

  void closeClient(int fd, bool reset = false) {
    if (reset) {
      const linger abortive{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(fd);
    std::erase(clients_, fd);
  }

  // One pass; the manager's lists must agree after every one.
  bool pass() {
    const bool selected = net_.selectPass(kPassWait);
    const bool read = net_.readPass();
    const bool written = net_.writePass();
    EXPECT_TRUE(selected && read && written);
    expectListsAgree();
    return selected && read && written;
  }

  void expectListsAgree() const {
    std::string report;
    EXPECT_TRUE(checkNetInvariants(net_, report)) << report;
  }

  // Runs passes (never purging) until done() holds; false when it never did.
  bool pumpUntil(const std::function<bool()>& done, int maxPasses = kMaxPasses) {
    for (int i = 0; i < maxPasses; ++i) {
      if (done()) return true;
      pass();
    }
    return done();
  }

  // The server's socket for the open connection from 127.0.0.octet, or -1.
  int serverSocketOf(int octet) const {
    for (const auto& [socket, record] : net_.connections()) {
      if (!record.closed && ntohl(record.address.sin_addr.s_addr) == (0x7f000000u | static_cast<uint32_t>(octet))) {
        return socket;
      }
    }
    return -1;
  }

  int admit(int octet, int receiveBufferBytes = 0) {
    connectClient(octet, receiveBufferBytes);
    int socket = -1;
    EXPECT_TRUE(pumpUntil([&] { return (socket = serverSocketOf(octet)) >= 0; }));
    return socket;
  }

  // Log lines without their time stamp, e.g. "net w Only one connection per ip".
  std::vector<std::string> logLines() const {
    flushLogFile();
    return loggedLines(folder_ / "zorserver.log");
  }

  int countLines(const std::string& text) const { return countLogged(logLines(), text); }

  // Queues frames to a client that does not read, running passes, until the
  // kernel takes no more and kHeldBackBytes wait in the output buffer.
  // Returns every byte queued, in order; empty when that never happened.
  Bytes fillUntilHeldBack(int socket) {
    const OutputQueue& output = net_.findConnection(socket)->output;
    Bytes queued;
    for (size_t seed = 0; seed < 200 && output.unreadSize() < kHeldBackBytes; ++seed) {
      const Bytes payload = pattern(kFramePayloadBytes, seed);
      net_.queueFrame(socket, 9, payload.data(), kFramePayloadBytes);
      const uint8_t header[] = {static_cast<uint8_t>((kFramePayloadBytes + 3) & 0xff),
                                static_cast<uint8_t>((kFramePayloadBytes + 3) >> 8), 9};
      queued.insert(queued.end(), header, header + 3);
      queued.insert(queued.end(), payload.begin(), payload.end());
      pass();
    }
    return output.unreadSize() >= kHeldBackBytes ? queued : Bytes{};
  }

  static std::string removedLine(int socket, const char* ip) {
    return "net   Connection removed; socket " + std::to_string(socket) + ", ip " + ip;
  }

  std::filesystem::path folder_;
  NetManager net_;
  std::vector<int> clients_;
};

TEST_F(NetTest, PortZeroListensOnTheBoundPortAndReportsAddedSockets) {
  openServer();
  const uint16_t port = net_.listenPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(countLines("srv   Supported server version is 0.9b"), 1);
  EXPECT_EQ(countLines("net   Listener at port " + std::to_string(port)), 1);
  ASSERT_NE(net_.listenerRecord(), nullptr);
  EXPECT_EQ(ntohs(net_.listenerRecord()->address.sin_port), port);
  EXPECT_EQ(net_.connectionCount(), 1);
  EXPECT_TRUE(net_.takeAddedSockets().empty()) << "the listener is no user's connection";

  const int socket = admit(2);
  EXPECT_EQ(net_.lastAdded(), socket);
  EXPECT_EQ(net_.connectionCount(), 2);
  EXPECT_EQ(countLines("net   Connection added socket " + std::to_string(socket) + ", ip 127.0.0.2"), 1);
  EXPECT_EQ(net_.takeAddedSockets(), std::vector<int>{socket});
  EXPECT_TRUE(net_.takeAddedSockets().empty());
}

// The first accepted socket is read back to learn whether the listener's
// options were inherited; the later ones are then taken as they come.
TEST_F(NetTest, EveryAcceptedSocketHasKeepaliveAndNoDelay) {
  openServer();
  const auto option = [](int socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(socket, level, name, &value, &length), 0);
    return value;
  };
  for (const int octet : {2, 3, 4}) {
    const int socket = admit(octet);
    ASSERT_GE(socket, 0);
    SCOPED_TRACE("client " + std::to_string(octet));
    EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPIDLE), NetManager::kKeepIdleSeconds);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPINTVL), NetManager::kKeepIntervalSeconds);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPCNT), NetManager::kKeepProbeCount);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), NetManager::kUnacknowledgedLimitMs);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_NE(::fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  }
}

// A write pass of many sends looks at the listen queue between them once
// its interval has passed, also when the queue was empty at the pass's
// wait: a newcomer is taken in there, through the same admission as in the
// read pass (one connection per address), and listed to become a user.
TEST_F(NetTest, LongWritePassAcceptsWhatArrivesThroughTheSameAdmission) {
  ManualClock clock;
  net_.useClock(clock);
  openServer(64);
  const size_t members = 2 * NetManager::kSendsBetweenAccepts;
  for (size_t index = 0; index < members; ++index) admit(static_cast<int>(2 + index));
  net_.takeAddedSockets();
  const uint8_t notice[] = {'h', 'i'};
  for (const auto& [socket, record] : net_.connections()) {
    if (socket != net_.listener()) net_.queueFrame(socket, MsgChat, notice, sizeof notice);
  }
  ASSERT_TRUE(net_.selectPass(0));
  ASSERT_TRUE(net_.readPass());
  ASSERT_EQ(net_.readyWrite().size(), members);

  // Both wait in the listen queue when the sends begin.
  const int newcomer = connectClient(100);
  const int twin = connectClient(2);
  clock.advance(NetManager::kListenLookIntervalMs);
  const int refusals = countLines("net w Only one connection per ip");
  ASSERT_TRUE(net_.writePass());
  const int socket = serverSocketOf(100);
  ASSERT_GE(socket, 0) << "accepted between the sends";
  EXPECT_EQ(net_.takeAddedSockets(), std::vector<int>{socket});
  EXPECT_EQ(countLines("net w Only one connection per ip"), refusals + 1);
  EXPECT_TRUE(seesClose(twin));
  EXPECT_EQ(net_.connectionCount(), static_cast<int>(members) + 2);
  expectListsAgree();
  (void)newcomer;
}

// A run's frames reach each recipient in their order, also one that was
// sent something of its own in between (it gets the frames before first);
// the rest goes as one shared block (from where each recipient stands) or
// as a copy when short; records that joined later, or closed, get nothing.
TEST_F(NetTest, RunReachesEveryRecipientInOrderAroundItsOwnOutput) {
  openServer();
  const int plain = admit(2);
  const int answered = admit(3);
  const int lost = admit(4);
  const int late = admit(5);
  const auto frame = [](uint8_t type, size_t payloadBytes, size_t seed) {
    Bytes bytes{static_cast<uint8_t>((payloadBytes + 3) & 0xff), static_cast<uint8_t>((payloadBytes + 3) >> 8), type};
    const Bytes payload = pattern(payloadBytes, seed);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  };
  const Bytes first = frame(MsgChat, 40, 1);
  const Bytes second = frame(MsgChat, 400, 2);
  const Bytes third = frame(MsgChat, 400, 3);
  const Bytes own = frame(MsgSetName, 1, 4);

  net_.openRun();
  for (const int socket : {plain, answered, lost}) net_.addRunRecipient(*net_.findConnection(socket));
  net_.appendToRun(first);
  net_.queueFrame(answered, MsgSetName, own.data() + 3, 1);
  net_.appendToRun(second);
  net_.removeConnection(lost);
  net_.appendToRun(third);
  net_.closeRun();
  EXPECT_FALSE(net_.runOpen());

  const auto joined = [](std::initializer_list<const Bytes*> parts) {
    Bytes all;
    for (const Bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
  };
  EXPECT_EQ(net_.findConnection(plain)->output.unreadCopy(), joined({&first, &second, &third}));
  EXPECT_EQ(net_.findConnection(answered)->output.unreadCopy(), joined({&first, &own, &second, &third}));
  EXPECT_TRUE(net_.findConnection(late)->output.empty());
  for (const int socket : {plain, answered}) EXPECT_FALSE(net_.findConnection(socket)->inRun);
  expectListsAgree();
  // The sends carry them as queued.
  for (int index = 0; index < 20; ++index) pass();
  Bytes got;
  readAvailable(clients_[1], got);
  EXPECT_EQ(got, joined({&first, &own, &second, &third}));
}

// The descriptor table is grown for a full server as the listener opens,
// so a crowd's accepts never wait for it to grow (FDSize: its entries).
TEST_F(NetTest, ListenerMakesRoomForEveryConnectionInTheDescriptorTable) {
  constexpr int kConnections = 40000;
  openServer(kConnections);
  std::ifstream status("/proc/self/status");
  std::string line;
  long entries = -1;
  while (std::getline(status, line)) {
    if (line.rfind("FDSize:", 0) == 0) entries = std::stol(line.substr(7));
  }
  EXPECT_GE(entries, net_.maxConnections() + NetManager::kReservedDescriptors);
}

TEST_F(NetTest, ClientsWaitInTheQueueUntilAcceptingIsSet) {
  net_.setListenPort(0);
  ASSERT_TRUE(net_.openListener());
  connectClient(2);
  for (int i = 0; i < 20; ++i) pass();
  EXPECT_EQ(net_.connectionCount(), 1);
  net_.setAccepting(true);
  EXPECT_TRUE(pumpUntil([&] { return net_.connectionCount() == 2; }));
}

TEST_F(NetTest, SelectPassWithNothingWatchedReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(net_.selectPass(200000));  // would be 20 s
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(NetTest, SignalDuringTheWaitCountsAsTimeOut) {
  openServer();
  struct sigaction action{};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  struct sigaction previous{};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<bool> returned{false};
  const pthread_t waiter = ::pthread_self();
  std::thread interrupter([&] {
    for (int i = 0; i < 500 && !returned; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!returned) ::pthread_kill(waiter, SIGUSR1);
    }
  });
  const bool result = net_.selectPass(100000);  // would be 10 s
  returned = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(result);
  EXPECT_TRUE(net_.readyRead().empty());
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("Problem with select()"), std::string::npos);
}

TEST_F(NetTest, AdmitsOneClientFewerThanTheLimitBecauseTheListenerCounts) {
  openServer(3);
  const int first = admit(2);
  admit(3);
  EXPECT_EQ(net_.connectionCount(), 3);

  const int refused = connectClient(4);
  EXPECT_TRUE(pumpUntil([&] { return countLines("net w Can not accept any more connections") == 1; }));
  EXPECT_TRUE(seesClose(refused));
  EXPECT_EQ(net_.connectionCount(), 3);
  EXPECT_EQ(serverSocketOf(4), -1);

  // A removal at the limit lowers the count and lets the next client in.
  closeClient(clients_.front());
  EXPECT_TRUE(pumpUntil([&] { return net_.findConnection(first)->closed; }));
  EXPECT_EQ(countLines(removedLine(first, "127.0.0.2")), 1);
  EXPECT_EQ(net_.connectionCount(), 2);
  net_.purgeClosed();
  EXPECT_GE(admit(5), 0);
  EXPECT_EQ(net_.connectionCount(), 3);
}

TEST_F(NetTest, OneConnectionPerAddressIncludingClosedRecordsNotYetPurged) {
  openServer();
  const int first = admit(2);
  const std::string refusal = "net w Only one connection per ip";

  const int twin = connectClient(2);
  EXPECT_TRUE(pumpUntil([&] { return countLines(refusal) == 1; }));
  EXPECT_TRUE(seesClose(twin));
  EXPECT_EQ(net_.connectionCount(), 2);

  closeClient(clients_.front());
  EXPECT_TRUE(pumpUntil([&] { return net_.findConnection(first)->closed; }));
  const int early = connectClient(2);
  EXPECT_TRUE(pumpUntil([&] { return countLines(refusal) == 2; })) << "the unpurged record still counts";
  EXPECT_TRUE(seesClose(early));

  net_.purgeClosed();
  EXPECT_GE(admit(2), 0);
  EXPECT_EQ(countLines(refusal), 2);
}

TEST_F(NetTest, QueueFrameWritesHeaderAndPayload) {
  openServer();
  const int socket = admit(2);
  const Bytes longest(NetManager::kMaxFramePayloadBytes, 0x5a);
  const uint8_t abc[] = {'a', 'b', 'c'};
  struct Case {
    const char* name;
    const void* payload;
    int length;
    Bytes header;  // the first bytes queued; empty: nothing queued
    size_t size;
  } cases[] = {
      {"null payload", nullptr, 0, {0x03, 0x00, 0x07}, 3},
      {"length 0", abc, 0, {0x03, 0x00, 0x07}, 3},
      {"null payload with a length", nullptr, 5, {0x03, 0x00, 0x07}, 3},
      {"payload", abc, 3, {0x06, 0x00, 0x07, 'a', 'b', 'c'}, 6},
      {"longest payload", longest.data(), NetManager::kMaxFramePayloadBytes, {0xff, 0xff, 0x07, 0x5a}, 65535},
      {"too long", longest.data(), NetManager::kMaxFramePayloadBytes + 1, {}, 0},
      {"negative length", abc, -1, {}, 0},
  };
  OutputQueue& output = net_.findConnection(socket)->output;
  for (const Case& c : cases) {
    net_.queueFrame(socket, 7, c.payload, c.length);
    const auto queued = output.unreadCopy();
    EXPECT_EQ(queued.size(), c.size) << c.name;
    if (queued.size() >= c.header.size()) {
      EXPECT_EQ(Bytes(queued.begin(), queued.begin() + static_cast<long>(c.header.size())), c.header) << c.name;
    }
    BusyGuard guard(output.busy());
    output.clear();
  }

  const size_t tableSize = net_.tableSize();
  net_.queueFrame(socket + 100, 7, abc, 3);
  EXPECT_FALSE(net_.appendOutput(socket + 100, abc));
  EXPECT_EQ(net_.tableSize(), tableSize);
  EXPECT_EQ(net_.findConnection(socket + 100), nullptr);

  net_.queueFrame(socket, 7, abc, 3);
  Bytes received;
  EXPECT_TRUE(pumpUntil([&] { return readAvailable(clients_.front(), received) && received.size() >= 6; }));
  EXPECT_EQ(received, (Bytes{0x06, 0x00, 0x07, 'a', 'b', 'c'}));
  EXPECT_FALSE(net_.writeSet().contains(socket)) << "nothing left to send";
}

TEST_F(NetTest, SlowReaderGetsEverythingInOrderWhileOthersAreServed) {
  openServer();
  const int slow = admit(2, 4096);
  const int other = admit(3);
  const Bytes expected = fillUntilHeldBack(slow);
  ASSERT_FALSE(expected.empty());

  net_.queueFrame(other, 4, nullptr, 0);
  Bytes toOther;
  ASSERT_TRUE(pumpUntil([&] { return readAvailable(clients_[1], toOther) && toOther.size() >= 3; }));
  EXPECT_GT(net_.findConnection(slow)->output.unreadSize(), 0u) << "the slow reader still has output queued";

  Bytes toSlow;
  EXPECT_TRUE(pumpUntil([&] { return readAvailable(clients_[0], toSlow) && toSlow.size() >= expected.size(); },
                        20000));
  EXPECT_TRUE(toSlow == expected) << "received " << toSlow.size() << " of " << expected.size() << " bytes";
  // Watched for writing only while bytes waited for room; storage larger
  // than an output may keep is given back once sent.
  EXPECT_FALSE(net_.writeSet().contains(slow));
  EXPECT_EQ(net_.findConnection(slow)->output.capacity(), 0u);
}

TEST_F(NetTest, EmptiedOutputKeepsItsStorageUntilReleased) {
  openServer();
  const int socket = admit(2);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0) << "small frames leave at once";

  const Bytes payload = pattern(2000, 1);
  net_.queueFrame(socket, 9, payload.data(), static_cast<int>(payload.size()));
  Bytes received;
  ASSERT_TRUE(pumpUntil([&] { return readAvailable(clients_.front(), received) && received.size() >= 2003; }));
  const OutputQueue& output = net_.findConnection(socket)->output;
  EXPECT_EQ(output.unreadSize(), 0u);
  EXPECT_GE(output.capacity(), 2003u) << "kept for the next frames";
  net_.releaseKeptStorage();
  EXPECT_EQ(output.capacity(), 0u);
}

TEST_F(NetTest, OnlyConnectionsThatDidSomethingAreListedForTheWalk) {
  openServer();
  const int idle = admit(2);
  const int talking = admit(3);
  const int leaving = admit(4);
  std::vector<int> listed;
  net_.takeActiveSockets(listed);
  EXPECT_EQ(listed, (std::vector<int>{net_.listener(), idle, talking, leaving})) << "added ones, once";

  const uint8_t bytes[] = {3, 0, 9};
  ASSERT_EQ(::send(clients_[1], bytes, sizeof bytes, 0), 3);
  ASSERT_TRUE(pumpUntil([&] { return net_.findConnection(talking)->input.unreadSize() == sizeof bytes; }));
  net_.removeConnection(leaving);
  net_.takeActiveSockets(listed);
  EXPECT_EQ(listed, (std::vector<int>{talking, leaving}));

  // Input still holding work is listed again only when marked.
  net_.takeActiveSockets(listed);
  EXPECT_TRUE(listed.empty());
  net_.markActive(talking);
  net_.markActive(talking);
  net_.takeActiveSockets(listed);
  EXPECT_EQ(listed, (std::vector<int>{talking}));
}

TEST_F(NetTest, PeerThatResetsWithQueuedOutputIsRemovedAlone) {
  openServer();
  const int lost = admit(2, 4096);
  const int other = admit(3);
  ASSERT_FALSE(fillUntilHeldBack(lost).empty());
  closeClient(clients_.front(), /*reset=*/true);
  // Once the reset has been reported (here: taken by SO_ERROR), a send
  // meets a closed pipe, which raises SIGPIPE unless the send suppresses it.
  pollfd watched{lost, POLLIN, 0};
  ASSERT_EQ(::poll(&watched, 1, 3000), 1);
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(lost, SOL_SOCKET, SO_ERROR, &error, &length);
  EXPECT_EQ(error, ECONNRESET);

  // Writing before reading, as a document fetch does, so a send meets it.
  for (int i = 0; i < kMaxPasses && !net_.findConnection(lost)->closed; ++i) {
    ASSERT_TRUE(net_.selectPass(kPassWait));
    ASSERT_TRUE(net_.writePass());
  }
  EXPECT_TRUE(net_.findConnection(lost)->closed);
  EXPECT_EQ(countLines("net E Could not send data to socket " + std::to_string(lost)), 1);
  EXPECT_EQ(countLines(removedLine(lost, "127.0.0.2")), 1);

  net_.queueFrame(other, 4, nullptr, 0);
  Bytes toOther;
  EXPECT_TRUE(pumpUntil([&] { return readAvailable(clients_.front(), toOther) && toOther.size() >= 3; }));
}

TEST_F(NetTest, SlowConsumerOverTheOutputCapIsRemovedInTheWritePass) {
  openServer();
  const int slow = admit(2, 4096);
  const Bytes payload = pattern(kFramePayloadBytes, 2);
  for (int i = 0; i < 80; ++i) net_.queueFrame(slow, 9, payload.data(), kFramePayloadBytes);
  OutputQueue& output = net_.findConnection(slow)->output;
  const size_t queued = output.unreadSize();
  EXPECT_GT(queued, NetManager::kOutputCapBytes);
  EXPECT_LE(queued, NetManager::kOutputCapBytes + kFramePayloadBytes + 3) << "appends past the cap are dropped";
  EXPECT_FALSE(net_.appendOutput(slow, payload));
  EXPECT_EQ(output.unreadSize(), queued);
  expectListsAgree();

  ASSERT_TRUE(net_.writePass());
  EXPECT_TRUE(net_.findConnection(slow)->closed);
  expectListsAgree();
  EXPECT_EQ(countLines("net E Slow consumer removed; socket " + std::to_string(slow) +
                       ", ip 127.0.0.2, " + std::to_string(queued) + " bytes queued"),
            1);
  EXPECT_EQ(countLines(removedLine(slow, "127.0.0.2")), 1);
  EXPECT_TRUE(seesClose(clients_.front()));
}

TEST_F(NetTest, InputOverTheCapIsNotReadUntilConsumed) {
  openServer();
  const int socket = admit(2);
  const int client = clients_.front();
  const Bytes sent = pattern(1 << 20, 3);
  size_t sentCount = 0;
  auto sendMore = [&] {
    if (sentCount == sent.size()) return;
    const ssize_t n = ::send(client, sent.data() + sentCount, sent.size() - sentCount, MSG_DONTWAIT);
    if (n > 0) sentCount += static_cast<size_t>(n);
  };
  const ByteBuffer& input = net_.findConnection(socket)->input;
  const size_t bound = NetManager::kInputCapBytes + NetManager::kReceiveScratchBytes;

  ASSERT_TRUE(pumpUntil([&] {
    sendMore();
    return input.unreadSize() > NetManager::kInputCapBytes;
  }));
  const size_t held = input.unreadSize();
  EXPECT_LE(held, bound);
  EXPECT_FALSE(net_.readSet().contains(socket));
  for (int i = 0; i < 50; ++i) {
    sendMore();
    pass();
  }
  EXPECT_EQ(input.unreadSize(), held) << "not read while over the cap";

  Bytes received;
  auto consume = [&] {
    ByteBuffer& buffer = net_.findConnection(socket)->input;
    BusyGuard guard(buffer.busy());
    received.insert(received.end(), buffer.unread().begin(), buffer.unread().end());
    buffer.skip(0);
  };
  EXPECT_TRUE(pumpUntil(
      [&] {
        EXPECT_LE(input.unreadSize(), bound);
        consume();
        sendMore();
        return received.size() == sent.size();
      },
      20000));
  EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size() << " bytes";
  pass();
  EXPECT_TRUE(net_.readSet().contains(socket)) << "read again once consumed";
}

TEST_F(NetTest, RemovedDescriptorIsNotReusedBeforeThePurge) {
  openServer();
  const int first = admit(2);
  closeClient(clients_.front());
  ASSERT_TRUE(pumpUntil([&] { return net_.findConnection(first)->closed; }));

  const int second = admit(3);
  EXPECT_NE(second, first);
  ASSERT_NE(net_.findConnection(first), nullptr);
  EXPECT_TRUE(net_.findConnection(first)->closed) << "the loss is still there to be seen";
  EXPECT_EQ(net_.takeAddedSockets(), (std::vector<int>{first, second}));
  net_.purgeClosed();
  EXPECT_EQ(net_.findConnection(first), nullptr);

  // A connection is counted out once, however often it is removed.
  net_.removeConnection(second);
  net_.removeConnection(second);
  EXPECT_EQ(net_.connectionCount(), 1);
  EXPECT_EQ(countLines(removedLine(second, "127.0.0.3")), 1);
  EXPECT_TRUE(seesClose(clients_.front())) << "the peer sees the removal before the purge";
}

// A refused peer that comes back again and again: its refusals reach the
// log at most LogLinesPer10s times per 10 s of the manager's clock, each
// kind and address on its own, and the first read pass after the window
// says how many were left out, also when the peer has stopped trying.
TEST_F(NetTest, RefusalsOfOnePeerAreLoggedUnderTheLineLimit) {
  constexpr int kTries = 15;
  constexpr int kLimit = 10;
  ManualClock clock;
  net_.useClock(clock);
  net_.clientLog().setLimits(kLimit, ClientLog::kDefaultAddressBytesPer10s, ClientLog::kDefaultTotalBytesPer10s);
  openServer(4);
  const auto refuse = [&](int octet) {
    const int fd = connectClient(octet);
    EXPECT_TRUE(pumpUntil([&] {
      Bytes ignored;
      return !readAvailable(fd, ignored);
    })) << "refused and closed";
    closeClient(fd);
  };

  admit(2);
  for (int i = 0; i < kTries; ++i) refuse(2);
  EXPECT_EQ(countLines("net w Only one connection per ip"), kLimit);
  admit(3);
  admit(5);
  ASSERT_EQ(net_.connectionCount(), 4) << "full";
  for (int i = 0; i < kTries; ++i) refuse(4);
  refuse(6);
  EXPECT_EQ(countLines("net w Can not accept any more connections"), kLimit + 1) << "127.0.0.6 has a window of its own";

  clock.advance(LineLimiter::kWindowMs - 1);
  pass();
  EXPECT_EQ(countLines("net w 5 similar lines from 127.0.0.2 suppressed"), 0);
  clock.advance(1);
  pass();
  EXPECT_EQ(countLines("net w 5 similar lines from 127.0.0.2 suppressed"), 1);
  EXPECT_EQ(countLines("net w 5 similar lines from 127.0.0.4 suppressed"), 1);
  EXPECT_EQ(countLines("net w 1 similar lines from 127.0.0.6 suppressed"), 0);
  refuse(4);
  EXPECT_EQ(countLines("net w Can not accept any more connections"), kLimit + 2) << "a new window";
  EXPECT_EQ(net_.connectionCount(), 4);
}

TEST_F(NetTest, FailedAcceptDoesNotStopTheServer) {
  // Out of descriptors, the listener stays ready with the client in its
  // queue: accepting pauses for kAcceptBackoffMs (fake time here) instead
  // of failing again in every pass.
  ManualClock clock;
  net_.useClock(clock);
  openServer();
  connectClient(2);
  // The undefined-behaviour checker verifies a virtual call's target the
  // first time with a pipe, which it cannot open once descriptors are out.
  net_.nowMs();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  // Nothing below opens a file until the limit is raised again.
  for (int i = 0; i < 5; ++i) pass();  // one accept fails, then the listener rests
  const int failuresAtFirst = net_.acceptFailures();
  clock.advance(NetManager::kAcceptBackoffMs - 1);
  for (int i = 0; i < 3; ++i) pass();
  const int failuresBeforeResuming = net_.acceptFailures();
  clock.advance(1);
  for (int i = 0; i < 5; ++i) pass();  // one more try, which fails as well
  const int failuresAfterResuming = net_.acceptFailures();
  EXPECT_TRUE(raiseOpenFileLimit());

  EXPECT_EQ(failuresAtFirst, 1);
  EXPECT_EQ(failuresBeforeResuming, 1);
  EXPECT_EQ(failuresAfterResuming, 2);
  EXPECT_EQ(countLines("net E Could not accept another connection"), 2);
  EXPECT_EQ(countLines("net w Out of descriptors: not accepting for 500 ms (1 failures)"), 1);
  EXPECT_EQ(countLines("net w Out of descriptors: not accepting for 500 ms (2 failures)"), 1);
  EXPECT_EQ(net_.connectionCount(), 1);
  clock.advance(NetManager::kAcceptBackoffMs);
  EXPECT_TRUE(pumpUntil([&] { return serverSocketOf(2) >= 0; })) << "a later pass accepts it";
  EXPECT_EQ(net_.acceptFailures(), 0);
}

TEST_F(NetTest, ShutdownSendsWhatWasQueuedBeforeTheStop) {
  openServer();
  const int socket = admit(2);
  const uint8_t payload[] = {1, 2, 3};
  net_.queueFrame(socket, 4, payload, 3);
  net_.shutdown();
  Bytes received;
  readAvailable(clients_.front(), received);
  EXPECT_EQ(received, (Bytes{6, 0, 4, 1, 2, 3}));
  EXPECT_TRUE(seesClose(clients_.front()));
}

TEST_F(NetTest, ShutdownRemovesEveryConnectionInSocketOrder) {
  openServer();
  const int gone = admit(2);
  admit(3);
  closeClient(clients_.front());
  ASSERT_TRUE(pumpUntil([&] { return net_.findConnection(gone)->closed; }));
  net_.purgeClosed();
  admit(4);  // most likely given the freed, lower number: table order is not arrival order

  std::map<int, std::string> open;
  for (const auto& [socket, record] : net_.connections()) open[socket] = dottedText(record.address);
  ASSERT_EQ(open.size(), 3u);
  std::vector<std::string> expected;
  for (const auto& [socket, ip] : open) expected.push_back(removedLine(socket, ip.c_str()));
  EXPECT_EQ(expected.front(), removedLine(net_.listener(), "0.0.0.0"));
  expected.push_back("net   Network manager is destroyed");

  net_.shutdown();
  const std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
  EXPECT_EQ(net_.tableSize(), 0u);
  EXPECT_EQ(net_.connectionCount(), 0);
  for (int fd : clients_) EXPECT_TRUE(seesClose(fd));
}

}  // namespace
