// The minimal relay against real clients on their own loopback addresses:
// what it relays, to whom, and when it closes a connection.
#include <gtest/gtest.h>

#include <csignal>

#include "bench/bench_servers.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

class MinimalRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = startRelay(relay_, folder_.path());
    ASSERT_NE(port_, 0) << relay_.output();
    for (TestClient* client : {&first_, &second_, &third_}) ASSERT_TRUE(client->connect(port_));
    // The relay accepts in its own time; a frame reaches only those accepted.
    ASSERT_TRUE(third_.sendFrame(MsgChat, textBytes("ready")));
    ASSERT_TRUE(first_.receiveFrame().has_value());
    ASSERT_TRUE(second_.receiveFrame().has_value());
  }

  static constexpr uint8_t MsgChat = 1;
  TempFolder folder_;
  ServerProcess relay_;
  uint16_t port_ = 0;
  TestClient first_{"127.0.0.2"};
  TestClient second_{"127.0.0.3"};
  TestClient third_{"127.0.0.4"};
};

TEST_F(MinimalRelayTest, FramesReachEveryOtherConnectionUnchangedAndNotTheSender) {
  const Bytes one = frameBytes(MsgChat, textBytes("split over two writes"));
  const Bytes two = frameBytes(42, Payload().u32(0xdeadbeef).u8(0).bytes());
  const Bytes empty = frameBytes(7);
  ASSERT_TRUE(first_.send(std::span(one).first(5)));
  Bytes rest(one.begin() + 5, one.end());
  rest.insert(rest.end(), two.begin(), two.end());
  rest.insert(rest.end(), empty.begin(), empty.end());
  ASSERT_TRUE(first_.send(rest));

  for (TestClient* reader : {&second_, &third_}) {
    const auto frames = reader->receiveAll();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].text(), "split over two writes");
    EXPECT_EQ(frames[1].type, 42);
    EXPECT_EQ(hexText(frames[1].payload), "ef be ad de 00");
    EXPECT_EQ(frames[2].type, 7);
    EXPECT_TRUE(frames[2].payload.empty());
  }
  EXPECT_FALSE(first_.receiveFrame(200).has_value());
}

TEST_F(MinimalRelayTest, LengthBelowTheHeaderClosesTheSenderOnly) {
  const Bytes good = frameBytes(MsgChat, textBytes("before"));
  Bytes bytes = good;
  for (const uint8_t byte : Bytes{0x01, 0x00, 0x01, 0x41, 0x41}) bytes.push_back(byte);
  ASSERT_TRUE(first_.send(bytes));

  EXPECT_TRUE(first_.waitClosed());
  const auto frames = second_.receiveAll();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].text(), "before");
  ASSERT_TRUE(third_.sendFrame(MsgChat, textBytes("after")));
  const auto after = second_.receiveFrame();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->text(), "after");
}

// A reader that takes nothing is dropped once its queued output passes the
// cap (4 MiB beyond what the kernel buffers hold); the sender stays.
TEST_F(MinimalRelayTest, AReaderThatTakesNothingIsDroppedAtTheOutputCap) {
  constexpr size_t kFloodBytes = 32 * 1024 * 1024;  // cap + kernel buffers, twice over
  third_.close();
  const Bytes big = frameBytes(MsgChat, Bytes(60000, 'x'));
  for (size_t sent = 0; sent < kFloodBytes; sent += big.size()) ASSERT_TRUE(first_.send(big));

  EXPECT_TRUE(second_.waitClosed(10000));
  ASSERT_TRUE(first_.sendFrame(MsgChat, textBytes("still here")));
  EXPECT_FALSE(first_.waitClosed(200));
}

TEST(MinimalRelayProcess, StopsWithStatusZeroOnSigtermAndSigint) {
  for (const int stop : {SIGTERM, SIGINT}) {
    TempFolder folder;
    ServerProcess relay;
    ASSERT_NE(startRelay(relay, folder.path()), 0);
    relay.signal(stop);
    EXPECT_EQ(relay.waitExit(), 0) << "signal " << stop;
  }
}

}  // namespace
