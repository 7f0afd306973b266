// The limits on output over all connections: the soft limit held for some
// seconds, crossed in fake time on the manager's clock, and the cap on all
// queued output together, on real loopback clients that do not read beside
// one that does; and the storage that a burst of output took, given back
// while the output drains. The side lists (and the running total with
// them) must agree after every pass; every loop is bounded in passes.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/loopback_client.h"
#include "net/net_fixture.h"
#include "net/net_invariants.h"
#include "support/manual_clock.h"

namespace {

constexpr int kPassWait = 10;  // 1 ms
constexpr int kMaxPasses = 3000;
constexpr size_t kMiB = size_t{1} << 20;
constexpr int kFramePayloadBytes = 60000;
constexpr size_t kFrameBytes = kFramePayloadBytes + 3;
// A non-reader's window, so that what it is sent stays in the server.
constexpr int kSmallWindowBytes = 4096;

class OutputLimitsTest : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    net_.useClock(clock_);
    openServer();
  }

  void TearDown() override {
    net_.shutdown();
    for (int fd : peers_) ::close(fd);
    NetFixture::TearDown();
  }

  // One pass; the lists must agree after it.
  void pass() {
    EXPECT_TRUE(net_.selectPass(kPassWait) && net_.readPass() && net_.writePass());
    std::string report;
    EXPECT_TRUE(checkNetInvariants(net_, report)) << report;
  }

  bool passUntil(const std::function<bool()>& done) {
    for (int i = 0; i < kMaxPasses && !done(); ++i) pass();
    return done();
  }

  // A client from 127.0.0.octet on real loopback TCP; its server socket.
  int admit(int octet, int receiveBufferBytes) {
    const int fd = connectLoopbackClient(octet, net_.listenPort(), receiveBufferBytes);
    EXPECT_GE(fd, 0);
    peers_.push_back(fd);
    int socket = -1;
    EXPECT_TRUE(passUntil([&] { return (socket = openSocketFrom(octet)) >= 0; }));
    return socket;
  }

  // A connection on one end of a local socket pair, whose other end (the
  // peer) the test reads when it likes: its kernel buffers are fixed, so
  // what stays queued does not depend on TCP's window.
  int addPairPeer(int octet, int& peerEnd) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peerEnd = ends[1];
    peers_.push_back(peerEnd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(octet));
    net_.addConnection(ends[0], address);
    return ends[0];
  }

  size_t queued(int socket) {
    const Connection* record = net_.findConnection(socket);
    return record == nullptr || record->closed ? 0 : record->output.unreadSize();
  }
  // What a record's output holds, closed or not (a closed record keeps its
  // buffers until the purge, which these tests never run).
  size_t left(int socket) { return net_.findConnection(socket)->output.unreadSize(); }
  bool open(int socket) {
    const Connection* record = net_.findConnection(socket);
    return record != nullptr && !record->closed;
  }

  // Queues frames, with passes between, until at least bytes stay queued.
  bool fillTo(int socket, size_t bytes) {
    const std::vector<uint8_t> payload(kFramePayloadBytes, 0x5a);
    for (int i = 0; i < 400 && queued(socket) < bytes; ++i) {
      net_.queueFrame(socket, 9, payload.data(), kFramePayloadBytes);
      pass();
    }
    return queued(socket) >= bytes;
  }

  // Reads the peer end while passes send, until nothing is queued.
  bool drain(int socket, int peerEnd) {
    std::vector<uint8_t> chunk(1 << 16);
    return passUntil([&] {
      while (::recv(peerEnd, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
      }
      return queued(socket) == 0;
    });
  }

  int slowConsumerLines() const {
    int count = 0;
    for (const std::string& line : logLines()) count += line.starts_with("net E Slow consumer removed;") ? 1 : 0;
    return count;
  }

  static std::string slowLine(int socket, const char* ip, size_t bytes) {
    return "net E Slow consumer removed; socket " + std::to_string(socket) + ", ip " + ip + ", " +
           std::to_string(bytes) + " bytes queued";
  }

  ManualClock clock_;
  std::vector<int> peers_;
};

// --- The soft limit, in fake time. ------------------------------------------

constexpr int64_t kSoftMs = 30000;
constexpr size_t kSoftBytes = 1 * kMiB;
constexpr size_t kOverSoftBytes = 2 * kMiB;

// What a test does to its one peer, step by step.
enum class Act { Fill, Drain, Advance, ExpectOpen, ExpectRemoved };
struct Step {
  Act act;
  int64_t ms = 0;
};
struct SoftCase {
  const char* name;
  int64_t softMs;  // 0: the soft limit is off
  std::vector<Step> steps;
};

const SoftCase kSoftCases[] = {
    {"AboveForLongerThanTheLimitIsRemoved",
     kSoftMs,
     {{Act::Fill}, {Act::Advance, kSoftMs}, {Act::ExpectOpen}, {Act::Advance, 1}, {Act::ExpectRemoved}}},
    {"DrainedBeforeTheLimitStays",
     kSoftMs,
     {{Act::Fill}, {Act::Advance, kSoftMs - 1}, {Act::Drain}, {Act::Advance, 10 * kSoftMs}, {Act::ExpectOpen}}},
    {"ABurstAfterADrainStartsTheTimeAgain",
     kSoftMs,
     {{Act::Fill},
      {Act::Advance, kSoftMs - 1},
      {Act::Drain},
      {Act::Fill},
      {Act::Advance, kSoftMs},
      {Act::ExpectOpen},
      {Act::Advance, 1},
      {Act::ExpectRemoved}}},
    {"OffStaysForAnHour", 0, {{Act::Fill}, {Act::Advance, 3600 * 1000}, {Act::ExpectOpen}}},
};

void PrintTo(const SoftCase& c, std::ostream* out) { *out << c.name; }

class SoftLimitTest : public OutputLimitsTest, public ::testing::WithParamInterface<SoftCase> {};

TEST_P(SoftLimitTest, RemovesOnlyOutputThatStaysAbove) {
  net_.setOutputLimits(0, kSoftBytes, GetParam().softMs);
  int peerEnd = -1;
  const int socket = addPairPeer(2, peerEnd);
  for (const Step& step : GetParam().steps) {
    switch (step.act) {
      case Act::Fill:
        ASSERT_TRUE(fillTo(socket, kOverSoftBytes));
        break;
      case Act::Drain:
        ASSERT_TRUE(drain(socket, peerEnd));
        break;
      case Act::Advance:
        clock_.advance(step.ms);
        pass();
        break;
      case Act::ExpectOpen:
        EXPECT_TRUE(open(socket)) << "at " << clock_.nowMs() - ManualClock::kStartMs << " ms";
        break;
      case Act::ExpectRemoved:
        EXPECT_FALSE(open(socket)) << "at " << clock_.nowMs() - ManualClock::kStartMs << " ms";
        EXPECT_EQ(countLines(slowLine(socket, "127.0.0.2", left(socket))), 1);
        break;
    }
  }
  EXPECT_EQ(slowConsumerLines(), open(socket) ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoftLimitTest, ::testing::ValuesIn(kSoftCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(OutputLimitsTest, ALowerSoftSizeTakesEffectAtOnceAndTheTimeCountsFromThen) {
  net_.setOutputLimits(0, 8 * kMiB, kSoftMs);
  int peerEnd = -1;
  const int socket = addPairPeer(2, peerEnd);
  ASSERT_TRUE(fillTo(socket, kOverSoftBytes));
  clock_.advance(kSoftMs + 1);
  pass();
  ASSERT_TRUE(open(socket)) << "below the soft size of 8 MiB";

  net_.setOutputLimits(0, kSoftBytes, kSoftMs);
  clock_.advance(kSoftMs);
  pass();
  EXPECT_TRUE(open(socket)) << "above the new size only since it was set";
  clock_.advance(1);
  pass();
  EXPECT_FALSE(open(socket));
}

// --- The cap on all output together, on loopback TCP. -----------------------

TEST_F(OutputLimitsTest, OverTheTotalCapTheLargestGoFirstAndAReaderStays) {
  const int reader = admit(2, 0);
  const int large = admit(3, kSmallWindowBytes);
  const int middle = admit(4, kSmallWindowBytes);
  const int small = admit(5, kSmallWindowBytes);
  ASSERT_TRUE(fillTo(large, 3 * kMiB));
  ASSERT_TRUE(fillTo(middle, 2 * kMiB));
  ASSERT_TRUE(fillTo(small, 1 * kMiB));
  const size_t largeBytes = queued(large);
  const size_t middleBytes = queued(middle);
  const size_t smallBytes = queued(small);
  ASSERT_GT(largeBytes, middleBytes);
  ASSERT_GT(middleBytes, smallBytes);
  EXPECT_EQ(net_.queuedOutputBytes(), largeBytes + middleBytes + smallBytes);

  // Room for the two smaller and a frame for the reader: only the largest
  // has to go.
  const size_t cap = middleBytes + smallBytes + kFrameBytes;
  net_.setOutputLimits(cap, 0, 0);
  const std::vector<uint8_t> payload(kFramePayloadBytes, 0x33);
  net_.queueFrame(reader, 9, payload.data(), kFramePayloadBytes);
  pass();
  EXPECT_FALSE(open(large));
  EXPECT_TRUE(open(middle) && open(small) && open(reader));
  EXPECT_EQ(countLines(slowLine(large, "127.0.0.3", left(large))), 1);
  EXPECT_LE(net_.queuedOutputBytes(), cap);

  // A cap below both: the middle one, then the small one.
  net_.setOutputLimits(kFrameBytes, 0, 0);
  pass();
  EXPECT_FALSE(open(middle));
  EXPECT_FALSE(open(small));
  const std::vector<std::string> lines = logLines();
  const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  const auto middleAt = at(slowLine(middle, "127.0.0.4", left(middle)));
  const auto smallAt = at(slowLine(small, "127.0.0.5", left(small)));
  EXPECT_LT(middleAt, smallAt) << "the larger first";
  EXPECT_LT(smallAt, static_cast<long>(lines.size()));
  EXPECT_EQ(slowConsumerLines(), 3);

  // The reader took everything it was sent, and is served on.
  ASSERT_TRUE(open(reader));
  net_.queueFrame(reader, 9, payload.data(), kFramePayloadBytes);
  std::vector<uint8_t> received;
  std::vector<uint8_t> chunk(1 << 16);
  EXPECT_TRUE(passUntil([&] {
    for (ssize_t n; (n = ::recv(peers_[0], chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;) {
      received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    }
    return received.size() >= 2 * kFrameBytes;
  }));
  EXPECT_EQ(received.size(), 2 * kFrameBytes);
  EXPECT_EQ(net_.queuedOutputBytes(), 0u);
}

TEST_F(OutputLimitsTest, WithinTheCapNothingIsRemoved) {
  net_.setOutputLimits(4 * kMiB, 0, 0);
  const int first = admit(2, kSmallWindowBytes);
  const int second = admit(3, kSmallWindowBytes);
  ASSERT_TRUE(fillTo(first, 1 * kMiB));
  ASSERT_TRUE(fillTo(second, 1 * kMiB));
  for (int i = 0; i < 20; ++i) pass();
  EXPECT_TRUE(open(first) && open(second));
  EXPECT_EQ(slowConsumerLines(), 0);
  EXPECT_EQ(net_.queuedOutputBytes(), queued(first) + queued(second));
}

// --- Storage of a burst. ------------------------------------------------------

TEST_F(OutputLimitsTest, ADrainingOutputThatNeverEmptiesGivesItsStorageBack) {
  int peerEnd = -1;
  const int socket = addPairPeer(2, peerEnd);
  ASSERT_TRUE(fillTo(socket, kOverSoftBytes));
  const OutputQueue& output = net_.findConnection(socket)->output;
  const size_t grown = output.capacity();
  // The peer reads what reaches it while a small frame more is queued
  // every pass, so the output shrinks but is never empty.
  std::vector<uint8_t> chunk(1 << 16);
  EXPECT_TRUE(passUntil([&] {
    if (output.capacity() < grown) return true;
    net_.queueFrame(socket, 9, "abc", 3);
    ::recv(peerEnd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    return false;
  }));
  EXPECT_GT(queued(socket), 0u) << "shrunk while not empty";
  EXPECT_LE(output.capacity(), grown / 2);
  EXPECT_TRUE(drain(socket, peerEnd)) << "every byte still arrives";
}

// --- Shared blocks. -------------------------------------------------------------

// Own frames and shared blocks interleaved reach each peer whole and in
// order, through sends that stop anywhere (small socket buffers); a block
// counts once in the total however many hold it, and in full in each
// holder's queue; a holder removed half-way leaves it to the others.
TEST_F(OutputLimitsTest, SharedBlocksCountOnceAndArriveInOrder) {
  constexpr int kPeers = 3;
  int peerEnds[kPeers];
  int sockets[kPeers];
  for (int i = 0; i < kPeers; ++i) {
    sockets[i] = addPairPeer(2 + i, peerEnds[i]);
    const int small = 4096;
    ::setsockopt(sockets[i], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  const auto frame = [](uint8_t type, size_t payloadBytes, uint8_t fill) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>((payloadBytes + 3) & 0xff),
                               static_cast<uint8_t>((payloadBytes + 3) >> 8), type};
    bytes.resize(payloadBytes + 3, fill);
    return bytes;
  };
  const std::vector<uint8_t> own1 = frame(1, 10, 0x11);
  const std::vector<uint8_t> shared1 = frame(2, 50000, 0x22);
  const std::vector<uint8_t> shared2 = frame(3, 20000, 0x33);
  const std::vector<uint8_t> own2 = frame(4, 3000, 0x44);
  SharedBlock& first = net_.shareOutput(shared1);
  SharedBlock& second = net_.shareOutput(shared2);
  for (int i = 0; i < kPeers; ++i) {
    Connection& record = *net_.findConnection(sockets[i]);
    net_.appendOutput(record, own1);
    net_.appendShared(record, first);
    net_.appendShared(record, second);
    net_.appendOutput(record, own2);
  }
  net_.dropShared(first);
  net_.dropShared(second);
  const size_t perPeer = own1.size() + shared1.size() + shared2.size() + own2.size();
  EXPECT_EQ(queued(sockets[0]), perPeer) << "each holder counts a block in full";
  EXPECT_EQ(net_.queuedOutputBytes(), kPeers * (own1.size() + own2.size()) + shared1.size() + shared2.size())
      << "the total counts each block once";

  std::vector<uint8_t> expected = own1;
  for (const auto* part : {&shared1, &shared2, &own2}) expected.insert(expected.end(), part->begin(), part->end());
  std::vector<std::vector<uint8_t>> received(kPeers);
  std::vector<uint8_t> chunk(1500);
  const auto readPeers = [&] {
    for (int i = 0; i < kPeers; ++i) {
      for (ssize_t n; (n = ::recv(peerEnds[i], chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;) {
        received[i].insert(received[i].end(), chunk.begin(), chunk.begin() + n);
      }
    }
  };
  // The first peer goes once it has taken part of the first block.
  ASSERT_TRUE(passUntil([&] {
    readPeers();
    return received[0].size() > own1.size() + 1000;
  }));
  net_.removeConnection(sockets[0]);
  EXPECT_GE(net_.queuedOutputBytes(), shared2.size()) << "the others still hold the blocks";
  ASSERT_TRUE(passUntil([&] {
    readPeers();
    return queued(sockets[1]) == 0 && queued(sockets[2]) == 0;
  }));
  readPeers();
  EXPECT_EQ(received[1], expected);
  EXPECT_EQ(received[2], expected);
  EXPECT_EQ(net_.queuedOutputBytes(), 0u) << "the last holder's send frees a block";
}

// A busy room's pass queues a member about one shared block per sender,
// with runs of its own between them: they all leave in the one send of a
// write pass, and the storage the emptied output keeps for the next pass,
// its list of pieces too, goes back when the server releases what is kept.
TEST_F(OutputLimitsTest, ManySharedBlocksLeaveInOneSendAndTheirListIsKeptUntilReleased) {
  struct Case {
    const char* name;
    int blocks;
    bool ownBetween;
  };
  const Case cases[] = {
      {"own runs between the blocks: as many pieces as one send takes", static_cast<int>(NetManager::kSendVectors / 2),
       true},
      {"blocks only: the list of pieces is all the storage kept", 100, false},
  };
  int octet = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int peerEnd = -1;
    const int socket = addPairPeer(++octet, peerEnd);
    Connection& record = *net_.findConnection(socket);
    std::vector<uint8_t> expected;
    for (int i = 0; i < c.blocks; ++i) {
      const std::vector<uint8_t> shared(100, static_cast<uint8_t>(i));
      SharedBlock& block = net_.shareOutput(shared);
      net_.appendShared(record, block);
      net_.dropShared(block);
      expected.insert(expected.end(), shared.begin(), shared.end());
      if (!c.ownBetween) continue;
      const std::vector<uint8_t> own(5, static_cast<uint8_t>(0x80 | i));
      net_.appendOutput(record, own);
      expected.insert(expected.end(), own.begin(), own.end());
    }
    ASSERT_LE(expected.size(), size_t{64 * 1024}) << "the socket pair takes it in one send";
    pass();
    EXPECT_EQ(queued(socket), 0u) << "one write pass sent every piece";
    std::vector<uint8_t> received;
    std::vector<uint8_t> chunk(1 << 16);
    for (ssize_t n; (n = ::recv(peerEnd, chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;) {
      received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    }
    EXPECT_EQ(received, expected);
    EXPECT_EQ(net_.queuedOutputBytes(), 0u);
    EXPECT_GT(record.output.storageBytes(), 0u) << "kept for the next pass";
    net_.releaseKeptStorage();
    EXPECT_EQ(record.output.storageBytes(), 0u) << "given back";
  }
}

// --- The input total. ------------------------------------------------------------

// Over the input total, connections that hold input are not read (their
// senders wait in TCP) while one that holds none still is; once the input
// is consumed, reading goes on, and nothing was lost.
TEST_F(OutputLimitsTest, InputTotalStopsReadingThoseThatHoldInput) {
  constexpr size_t kTotalBytes = 100 * 1024;
  constexpr size_t kSentBytes = 600 * 1024;
  net_.setInputTotalBytes(kTotalBytes);
  const int senderFds[] = {connectLoopbackClient(2, net_.listenPort()), connectLoopbackClient(3, net_.listenPort())};
  for (int fd : senderFds) {
    ASSERT_GE(fd, 0);
    peers_.push_back(fd);
  }
  int senders[2] = {-1, -1};
  ASSERT_TRUE(passUntil([&] { return (senders[0] = openSocketFrom(2)) >= 0 && (senders[1] = openSocketFrom(3)) >= 0; }));
  const std::vector<uint8_t> bytes(kSentBytes, 0x61);
  size_t sent[2] = {0, 0};
  const auto sendMore = [&] {
    for (int i = 0; i < 2; ++i) {
      const ssize_t n = ::send(senderFds[i], bytes.data() + sent[i], bytes.size() - sent[i], MSG_DONTWAIT);
      if (n > 0) sent[i] += static_cast<size_t>(n);
    }
  };
  for (int i = 0; i < 200; ++i) {
    sendMore();
    pass();
  }
  EXPECT_LE(net_.heldInputBytes(), kTotalBytes + 2 * NetManager::kReceiveScratchBytes);
  EXPECT_GE(net_.heldInputBytes(), kTotalBytes) << "the total was reached";
  const size_t heldBefore = net_.heldInputBytes();

  const int quiet = admit(4, 0);
  ASSERT_TRUE(::send(peers_.back(), "hello", 5, 0) == 5);
  EXPECT_TRUE(passUntil([&] { return net_.findConnection(quiet)->input.unreadSize() == 5; }))
      << "a connection holding no input is still heard";
  EXPECT_LE(net_.heldInputBytes(), heldBefore + NetManager::kReceiveOverInputTotalBytes + 4096);

  // The server consumes what it holds, as the lobby does: reading resumes
  // until everything sent has arrived.
  size_t consumed[2] = {0, 0};
  EXPECT_TRUE(passUntil([&] {
    sendMore();
    for (int i = 0; i < 2; ++i) {
      Connection& record = *net_.findConnection(senders[i]);
      BusyGuard guard(record.input.busy());
      consumed[i] += record.input.unreadSize();
      record.input.skip(record.input.unreadSize());
      record.input.releaseIfEmpty(0);
      net_.countInput(record);
    }
    return consumed[0] == kSentBytes && consumed[1] == kSentBytes;
  }));
}

}  // namespace

