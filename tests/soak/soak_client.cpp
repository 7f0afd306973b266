/*
 * Runs the session life of a client on top of its connection: connect, ask for a name, wait for
 * the answer, then pass frames and the end of the session to the derived class. Poll events arrive
 * through onPoll(), while tick() handles retries, the answer's deadline and the wake-up time. Two
 * flags, awaiting the name and session open, decide what a frame or a lost connection means.
 */
#include "soak/soak_client.h"

#include <limits>

#include "common/frame.h"
#include "soak/soak_wire.h"

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

}  // namespace

SoakClient::SoakClient(SoakContext& context, int number, std::string address, std::string role)
    : context_(context),
      connection_(std::move(address)),
      random_(context.seed * 7919u + static_cast<uint32_t>(number)),
      number_(number),
      role_(std::move(role)) {}

void SoakClient::begin(const std::string& name, int receiveBufferBytes) {
  name_ = name;
  receiveBufferBytes_ = receiveBufferBytes;
  // Counts attempts in a row; only an answer to the name sets it back to zero.
  ++attempts_;
  sessionOpen_ = false;
  awaitingName_ = true;
  nameAskedAt_ = now();
  if (!connection_.open(context_.port, receiveBufferBytes)) {
    fail("could not make a socket");
    awaitingName_ = false;
    return;
  }
  // The connect is usually still under way here; the queued name goes out once it completes.
  connection_.queue(nameFrame(name));
  context_.stats.action("name");
}

void SoakClient::send(const Bytes& frame, const std::string& kind) { sendRaw(frame, kind); }

void SoakClient::sendRaw(const Bytes& bytes, const std::string& kind) {
  // Frames for a closed or ended connection are dropped and not counted as actions.
  if (!connection_.isOpen() && connection_.state() != SoakConnection::State::Connecting) return;
  connection_.queue(bytes);
  context_.stats.action(kind);
}

int64_t SoakClient::uniform(int64_t low, int64_t high) {
  return std::uniform_int_distribution<int64_t>(low, high)(random_);
}

bool SoakClient::chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

void SoakClient::fail(const std::string& text) {
  context_.stats.fail(role_ + " " + connection_.address() + ": " + text);
}

void SoakClient::onPoll(short revents) {
  // Frames are taken before the end is handled, so an answer that arrived together with the close
  // still counts.
  const bool ended = connection_.handle(revents);
  while (auto frame = connection_.nextFrame()) handleFrame(*frame);
  if (connection_.badFrames() > 0) {
    fail("received a frame whose length field is below 3, so the stream cannot be cut: " +
         connection_.badFrameStart());
    connection_.close();
    return;
  }
  if (ended) handleEnd();
}

void SoakClient::handleFrame(const ReceivedFrame& frame) {
  // Only the first such frame after begin() is the answer; later ones go to onFrame().
  if (awaitingName_ && frame.type == MsgSetName) {
    awaitingName_ = false;
    sessionOpen_ = true;
    attempts_ = 0;
    onSession(frame.payload == Bytes{kStatusAccepted});
    return;
  }
  onFrame(frame);
}

void SoakClient::handleEnd() {
  if (awaitingName_) {
    // Refused at once: the address still has a record on the server (the
    // old connection's loss is not seen yet). Try again shortly.
    awaitingName_ = false;
    context_.stats.event("admission retried");
    if (attempts_ >= kMaxAttempts) {
      fail("not admitted after " + std::to_string(attempts_) + " attempts");
      return;
    }
    // With 250 ms between them, 40 attempts span at least 9750 ms.
    retryAt_ = now() + kRetryMs;
    return;
  }
  if (sessionOpen_) {
    sessionOpen_ = false;
    onEnded();
  }
}

void SoakClient::tick() {
  const int64_t at = now();
  if (retryAt_ != 0 && at >= retryAt_) {
    retryAt_ = 0;
    begin(name_, receiveBufferBytes_);
  }
  // The deadline is held only against a client that reads, since one that has stopped reading
  // could not see the answer.
  if (awaitingName_ && connection_.reading() && at - nameAskedAt_ > kAnswerWaitMs) {
    fail("no answer to its name within " + std::to_string(kAnswerWaitMs) + " ms");
    awaitingName_ = false;
    connection_.close();
  }
  if (at >= wakeAt_) {
    // Cleared before act(), so that a wake-up time set inside act() survives. As wakeAt_ starts at
    // 0, the first tick already calls act().
    wakeAt_ = kNever;
    act(at);
  }
}
