/*
 * Runs short sessions of valid requests, ends them from the client's side and comes back after a
 * pause. onSession() deals out the number of actions, act() spends one per wake, and endSession()
 * then picks a disconnect message, a reset or a close. Two flags tell act() what a wake means:
 * away_ that a new session is due, saidGoodbye_ that the server's close did not come in time.
 * Listed games go into the directory that requests_ was also given.
 */
#include "soak/resetter.h"

#include "common/frame.h"
#include "soak/soak_wire.h"

namespace {

constexpr int64_t kActionGapMinMs = 100;
constexpr int64_t kActionGapMaxMs = 500;
// Back within the grace time: 0.3 to 8 s later. After it: 31 to 36 s.
constexpr int64_t kShortAwayMinMs = 300;
constexpr int64_t kShortAwayMaxMs = 8000;
constexpr int64_t kLongAwayMinMs = 31000;
constexpr int64_t kLongAwayMaxMs = 36000;
// The server closes the connection of a disconnect message at once; this
// is the bound of the wait for it.
constexpr int64_t kGoodbyeWaitMs = 10000;

}  // namespace

Resetter::Resetter(SoakContext& context, int number, std::string address, ChaosDirectory& directory,
                   int64_t enterAtMs)
    : SoakClient(context, number, std::move(address), "resetter"),
      requests_(random_, directory),
      directory_(directory),
      own_("r" + std::to_string(number)) {
  wakeAt(enterAtMs);
  away_ = true;
}

void Resetter::onSession(bool /*accepted*/) {
  actionsLeft_ = static_cast<int>(uniform(2, 8));
  wakeIn(uniform(kActionGapMinMs, kActionGapMaxMs));
}

void Resetter::onEnded() {
  // A close by the server is expected only after a disconnect message; the flag is read here
  // before it is cleared below.
  if (!saidGoodbye_) {
    fail("the server ended its session");
  } else {
    context_.stats.event("closed after a disconnect message");
  }
  saidGoodbye_ = false;
  away_ = true;
  wakeIn(uniform(kShortAwayMinMs, kShortAwayMaxMs));
}

void Resetter::act(int64_t now) {
  if (!context_.loading()) {
    connection_.close();
    return;
  }
  // onEnded() clears the flag, so finding it set means the wait ran out. Setting away_ then lets
  // the code below begin the next session in this same call.
  if (saidGoodbye_) {
    fail("no close within " + std::to_string(kGoodbyeWaitMs) + " ms of a disconnect message");
    saidGoodbye_ = false;
    connection_.close();
    away_ = true;
  }
  if (away_) {
    if (sessions_ > 0) {
      context_.stats.action("reconnect");
      // longAway_ still describes the absence just over, so it must be read before it is cleared
      // below.
      context_.stats.event(longAway_ ? "reconnect after the grace time (chaos)" : "reconnect (chaos)");
    }
    away_ = false;
    longAway_ = false;
    ++sessions_;
    begin(requests_.name(own_));
    return;
  }
  if (!inSession()) {
    wakeIn(kActionGapMaxMs);
    return;
  }
  // With 2 actions dealt, two wakes send a request and the third ends the session.
  if (actionsLeft_-- <= 0) {
    endSession(now);
    return;
  }
  const int64_t roll = uniform(0, 99);
  if (roll < 25) {
    send(requests_.chat(), "chat");
  } else if (roll < 40) {
    send(requests_.create(), "create");
  } else if (roll < 55) {
    send(requests_.join(), "join");
  } else if (roll < 65) {
    send(frameBytes(MsgListGames), "list");
  } else if (roll < 75) {
    send(requests_.playerState(), "player state");
  } else if (roll < 85) {
    send(gameTimeFrame(Payload().u8('R').bytes()), "game time");
  } else if (roll < 92) {
    send(requests_.start(), "start");
  } else {
    send(frameBytes(MsgLeaveGame), "leave");
  }
  wakeIn(uniform(kActionGapMinMs, kActionGapMaxMs));
}

void Resetter::endSession(int64_t now) {
  const int64_t roll = uniform(0, 99);
  if (roll < 25) {
    saidGoodbye_ = true;
    send(frameBytes(MsgDisconnect), "disconnect");
    // away_ stays false here, because onEnded() sets it when the close arrives.
    wakeIn(kGoodbyeWaitMs);
    return;
  }
  if (roll < 75) {
    connection_.reset();
    context_.stats.action("reset");
  } else {
    connection_.close();
    context_.stats.action("close");
  }
  away_ = true;
  // A long absence is chosen only if its longest form and 5 s more fit into the load. With a load
  // of 120000 ms, the session must end before 79000. Sessions ended by a disconnect message take
  // the short pause of onEnded().
  longAway_ = uniform(0, 99) < 15 && now + kLongAwayMaxMs + 5000 < context_.loadMs;
  wakeIn(longAway_ ? uniform(kLongAwayMinMs, kLongAwayMaxMs) : uniform(kShortAwayMinMs, kShortAwayMaxMs));
}

void Resetter::onFrame(const ReceivedFrame& frame) {
  context_.stats.event("frames to chaos clients");
  if (frame.type == MsgListGames) {
    if (const auto description = parseDescription(frame.payload)) directory_.sawGame(description->gameId);
  }
}
