/*
 * Plays both halves of a pair in which one client pushes chat at another that no longer reads. The
 * members watch each other through the shared OverCapPair: the reader enters once the pusher is in
 * its game, joins it by the pusher's id and stops reading at the second player info, and the
 * pusher starts when its time has come and the reader is in. A close by the server is owed to the
 * reader, but is a failure for the pusher.
 */
#include "soak/over_cap_pair.h"

#include "common/frame.h"
#include "soak/soak_wire.h"

namespace {

constexpr int64_t kLookMs = 50;
constexpr int64_t kPushEveryMs = 5;

}  // namespace

OverCapMember::OverCapMember(SoakContext& context, int number, std::string address, OverCapPair& pair,
                             bool pusher)
    : SoakClient(context, number, std::move(address), pusher ? "over-cap pusher" : "over-cap reader"),
      pair_(pair),
      pusher_(pusher) {
  wakeAt(pair.enterAtMs);
}

bool OverCapMember::owedAll() const { return pusher_ || endedByServer_; }

void OverCapMember::settle() {
  if (!pusher_ && !endedByServer_) fail("was not cut off although it stopped reading");
  if (pusher_) context_.stats.event("flood bytes sent", connection_.bytesSent());
}

void OverCapMember::onSession(bool /*accepted*/) {
  if (pusher_) {
    send(createFrame(2, 1, 0, "cap", 0, {"p"}), "create");
  } else {
    send(joinFrame(pair_.pusher->id(), {"r"}), "join");
  }
}

void OverCapMember::onEnded() {
  endedByServer_ = true;
  if (pusher_) {
    fail("the server ended the pusher's connection");
  } else {
    context_.stats.event("slow readers cut off by the server (over the cap)");
  }
}

void OverCapMember::onFrame(const ReceivedFrame& frame) {
  if (frame.type == MsgCreateGame && pusher_) {
    inGame_ = frame.payload.size() == 5 && frame.payload[0] == kStatusAccepted;
    if (!inGame_) fail("its create was refused");
    return;
  }
  if (frame.type == MsgJoinGame && !pusher_) {
    inGame_ = !frame.payload.empty() && frame.payload[0] == kStatusAccepted;
    if (!inGame_) fail("its join was refused");
    return;
  }
  // The order of the tests matters: infos_ counts only the reader's player infos, and the pause
  // comes at exactly the second.
  if (frame.type == MsgPlayerInfo && !pusher_ && ++infos_ == 2) {
    // Both players are announced: from now on it reads nothing.
    connection_.setReading(false);
    context_.stats.event("slow reader pauses (over the cap, for good)");
  }
}

void OverCapMember::act(int64_t now) {
  if (!entered_) {
    // Both pointers of the pair must be set before the members act. Waiting here makes sure that
    // the game exists when onSession() sends the join.
    if (!pusher_ && !pair_.pusher->inGame()) {
      wakeIn(kLookMs);
      return;
    }
    entered_ = true;
    begin("oc" + std::to_string(number()), pusher_ ? 0 : 64 * 1024);
    wakeIn(kLookMs);
    return;
  }
  if (!context_.loading()) {
    connection_.setReading(true);
    wakeIn(kLookMs * 2);
    return;
  }
  // Chat pushed before the reader has joined would not be relayed to it and would not count
  // towards its cut-off.
  if (pusher_ && now >= pair_.pushAtMs && pair_.reader->inGame()) {
    push();
    wakeIn(kPushEveryMs);
    return;
  }
  wakeIn(kLookMs);
}

void OverCapMember::push() {
  // Stops at a full queue and goes on at the next wake 5 ms later; pushed_ keeps the total across
  // calls.
  while (connection_.isOpen() && connection_.queuedBytes() < OverCapPair::kQueuedBytes &&
         pushed_ < OverCapPair::kPushBytes) {
    const Bytes frame = frameBytes(MsgChat, Bytes(kMaxPayloadBytes, 0x44));
    sendRaw(frame, "flood chunk");
    pushed_ += frame.size();
  }
}
