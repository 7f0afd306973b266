/*
 * Takes one client through a fixed row of stages: create a game, drop the connection, wait to be
 * forgotten, return, have the join of the old game refused and create again. act() moves it as far
 * as Back; from there the frames carry it on, the refusal sending the second create and its player
 * info setting Done. Answers are booked in ledger_ before their request goes out and ticked off on
 * arrival, so settle() can compare the two.
 */
#include "soak/returning_creator.h"

#include "common/frame.h"
#include "soak/soak_wire.h"

namespace {

constexpr int64_t kLookMs = 250;

}  // namespace

ReturningCreator::ReturningCreator(SoakContext& context, int number, std::string address, int64_t enterAtMs,
                                   int64_t dropAtMs)
    : SoakClient(context, number, std::move(address), "returning"),
      name_("rc" + std::to_string(number)),
      enterAtMs_(enterAtMs),
      dropAtMs_(dropAtMs) {
  wakeAt(enterAtMs_);
}

void ReturningCreator::settle() {
  context_.stats.addLedger(ledger_);
  if (stage_ != Stage::Done) fail("did not come back and create again");
  if (!ledger_.settled()) fail("owed frames differ from those received: " + ledger_.differences());
}

// One create is owed two frames, the answer and the player info that follows it.
void ReturningCreator::sendCreate() {
  ledger_.owe("create");
  ledger_.owe("player info");
  send(createFrame(4, 1, 0, name_, 0, {"a"}), "create");
}

void ReturningCreator::act(int64_t now) {
  switch (stage_) {
    case Stage::Waiting:
      stage_ = Stage::First;
      ledger_.owe("name");
      begin(name_);
      return;
    case Stage::First:
      // The drop waits until nothing is owed, since an answer lost with the reset would stay open
      // in the ledger. It can therefore come later than dropAtMs_.
      if (now < dropAtMs_ || !inGame_ || !owedAll()) {
        wakeIn(kLookMs);
        return;
      }
      connection_.reset();
      context_.stats.action("reset");
      context_.serverSaid("User " + name_ + " was forgotten");  // starts watching for it
      droppedAt_ = now;
      // Without this, the second create's answer would count as unexpected, and so would
      // General_chat traffic after the return.
      inGame_ = false;
      stage_ = Stage::Away;
      wakeIn(kLookMs);
      return;
    case Stage::Away:
      if (!context_.serverSaid("User " + name_ + " was forgotten")) {
        if (now - droppedAt_ > kForgetWaitMs) {
          fail("the server never forgot it");
          // Done ends the story here, so settle() does not report the unfinished stage as a second
          // failure.
          stage_ = Stage::Done;
          return;
        }
        wakeIn(kLookMs);
        return;
      }
      context_.stats.event("reconnect after the grace time (steady)");
      context_.stats.action("reconnect");
      stage_ = Stage::Back;
      ledger_.owe("name");
      begin(name_);
      return;
    // No further wake is asked for: onSession() and onFrame() do the rest.
    case Stage::Back:
    case Stage::Done:
      return;
  }
}

void ReturningCreator::onSession(bool accepted) {
  if (!accepted) {
    fail("its name was refused");
    return;
  }
  // Ticked off only when accepted; a refused name stays owed.
  ledger_.got("name");
  if (stage_ == Stage::First) {
    sendCreate();
    wakeAt(dropAtMs_);
    return;
  }
  // Its old game was finished when it was forgotten.
  ledger_.owe("join refused");
  // The game carries its creator's id, as the create's answer shows, so the client's own id names
  // the old game.
  send(joinFrame(id(), {"a"}), "join");
}

void ReturningCreator::onEnded() { fail("the server ended its connection"); }

void ReturningCreator::unexpected(const ReceivedFrame& frame) {
  ledger_.got("unexpected");
  fail("unexpected frame type " + std::to_string(frame.type) + " of " + std::to_string(frame.payload.size()) +
       " bytes");
}

void ReturningCreator::onFrame(const ReceivedFrame& frame) {
  switch (frame.type) {
    case MsgChat:
    case MsgPlayerState:
      // The client is alone in its game, so nobody there could have sent this.
      if (inGame_) unexpected(frame);  // otherwise General_chat traffic
      return;
    case MsgCreateGame:
      // The whole payload must match: the accepted status, then the client's own id.
      if (inGame_ || frame.payload != Payload().u8(kStatusAccepted).u32(id()).bytes()) return unexpected(frame);
      ledger_.got("create");
      inGame_ = true;
      return;
    case MsgPlayerInfo: {
      const auto info = parsePlayerInfo(frame.payload);
      // The name joins the client's name and the player name given in the create, such as rc7:a
      // for client 7.
      if (!inGame_ || !info || info->name != name_ + ":a" || !info->own) return unexpected(frame);
      ledger_.got("player info");
      // In stage First the same frame only completes the first create, and the stage stays until
      // the drop.
      if (stage_ == Stage::Back) stage_ = Stage::Done;
      return;
    }
    case MsgJoinGame:
      if (stage_ != Stage::Back || frame.payload != Bytes{kStatusRefused}) return unexpected(frame);
      ledger_.got("join refused");
      sendCreate();
      return;
    default:
      unexpected(frame);
  }
}
