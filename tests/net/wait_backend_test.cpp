// The wait backend of this build (epoll on Linux, WSAPoll on Windows)
// on real loopback sockets, through the socket layer only, so the same
// test runs in both builds: a pending connection makes the listener
// readable, bytes make a socket readable, room makes it writable, a
// peer's close is reported, and what is not watched stays quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "common/socket_address.h"
#include "net/socket_calls.h"
#include "net/wait_backend.h"

namespace {

// Long enough for loopback to deliver under a loaded test run; a wait
// returns as soon as something is ready, so it costs this only on failure.
constexpr int64_t kReadyWaitMicroseconds = 2'000'000;
// A wait in which nothing may become ready.
constexpr int64_t kQuietWaitMicroseconds = 50'000;

const PollEvent* eventOf(const std::vector<PollEvent>& ready, int socket) {
  const auto found =
      std::find_if(ready.begin(), ready.end(), [socket](const PollEvent& event) { return event.socket == socket; });
  return found == ready.end() ? nullptr : &*found;
}

// Waits until socket is reported, at most kReadyWaitMicroseconds.
const PollEvent* waitFor(WaitBackend& backend, std::vector<PollEvent>& ready, int socket) {
  EXPECT_TRUE(backend.wait(kReadyWaitMicroseconds, ready));
  return eventOf(ready, socket);
}

class WaitBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend_->open());
    listener_ = openStreamSocket();
    ASSERT_GE(listener_, 0);
    ASSERT_TRUE(bindAnyAddress(listener_, 0));
    ASSERT_TRUE(listenOn(listener_, 4));
    ASSERT_TRUE(boundAddress(listener_, address_));
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  void TearDown() override {
    for (int socket : {client_, accepted_, listener_}) {
      if (socket >= 0) {
        backend_->forget(socket);
        closeDescriptor(socket);
      }
    }
    EXPECT_TRUE(backend_->close());
  }

  // Connects client_ and accepts it as accepted_, the listener watched for
  // reading meanwhile.
  void connectPair() {
    ASSERT_TRUE(backend_->watch(listener_, true, false));
    client_ = openStreamSocket();
    ASSERT_GE(client_, 0);
    ASSERT_NE(startConnect(client_, address_), ConnectStatus::Failed);
    const PollEvent* event = waitFor(*backend_, ready_, listener_);
    ASSERT_NE(event, nullptr) << "a pending connection did not make the listener readable";
    EXPECT_TRUE(event->readable);
    const AcceptResult accepted = acceptConnection(listener_);
    ASSERT_EQ(accepted.status, AcceptStatus::Accepted);
    accepted_ = accepted.socket;
    // The client's connect completes: writable.
    ASSERT_TRUE(backend_->watch(client_, false, true));
    event = waitFor(*backend_, ready_, client_);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->writable);
    EXPECT_EQ(connectError(client_), 0);
    ASSERT_TRUE(backend_->watch(client_, false, false));
  }

  std::unique_ptr<WaitBackend> backend_ = makeWaitBackend();
  std::vector<PollEvent> ready_;
  sockaddr_in address_{};
  int listener_ = -1;
  int client_ = -1;
  int accepted_ = -1;
};

TEST_F(WaitBackendTest, ReportsPendingConnectionsBytesAndRoom) {
  connectPair();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(backend_->watch(accepted_, true, false));
  EXPECT_TRUE(backend_->wait(kQuietWaitMicroseconds, ready_));
  EXPECT_EQ(eventOf(ready_, accepted_), nullptr) << "readable before anything was sent";

  const std::array<uint8_t, 5> hello{'h', 'e', 'l', 'l', 'o'};
  const TransferResult sent = sendSome(client_, hello);
  ASSERT_EQ(sent.status, TransferStatus::Done);
  ASSERT_EQ(sent.count, hello.size());
  const PollEvent* event = waitFor(*backend_, ready_, accepted_);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(event->readable);
  EXPECT_FALSE(event->writable) << "writing is not watched";

  std::array<uint8_t, 16> received{};
  const TransferResult got = receiveSome(accepted_, received);
  ASSERT_EQ(got.status, TransferStatus::Done);
  EXPECT_EQ(got.count, hello.size());

  // Reading and writing: an idle connection has room.
  ASSERT_TRUE(backend_->watch(accepted_, true, true));
  EXPECT_TRUE(backend_->watchesWriting(accepted_));
  event = waitFor(*backend_, ready_, accepted_);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(event->writable);
  EXPECT_FALSE(event->readable) << "the bytes were read";
}

TEST_F(WaitBackendTest, APeersCloseIsReportedAndAForgottenSocketStaysQuiet) {
  connectPair();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(backend_->watch(accepted_, true, false));
  EXPECT_EQ(backend_->registeredCount(), 2u);  // the listener and accepted_

  closeDescriptor(client_);
  client_ = -1;
  const PollEvent* event = waitFor(*backend_, ready_, accepted_);
  ASSERT_NE(event, nullptr) << "the peer's close was not reported";
  EXPECT_TRUE(event->readable);
  std::array<uint8_t, 16> received{};
  EXPECT_EQ(receiveSome(accepted_, received).status, TransferStatus::PeerClosed);

  backend_->forget(accepted_);
  EXPECT_EQ(backend_->registeredCount(), 1u);
  EXPECT_FALSE(backend_->watchesReading(accepted_));
  EXPECT_TRUE(backend_->wait(kQuietWaitMicroseconds, ready_));
  EXPECT_EQ(eventOf(ready_, accepted_), nullptr) << "a socket watched for nothing woke the wait";
}

TEST_F(WaitBackendTest, AWaitWithNothingReadyTimesOutEmpty) {
  ASSERT_TRUE(backend_->watch(listener_, true, false));
  EXPECT_TRUE(backend_->wait(kQuietWaitMicroseconds, ready_));
  EXPECT_TRUE(ready_.empty());
  backend_->forget(listener_);
  EXPECT_EQ(backend_->registeredCount(), 0u);
  // Nothing registered at all: still a plain time-out.
  EXPECT_TRUE(backend_->wait(kQuietWaitMicroseconds, ready_));
  EXPECT_TRUE(ready_.empty());
}

}  // namespace
