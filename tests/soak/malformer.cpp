/*
 * Runs sessions of broken and valid requests and checks that the server closes just those that
 * carried a corrupt length. onSession() rolls for either one corrupt frame or a burst of steps.
 * act() then tests the states in a fixed order: load over, away, corrupt frame unanswered, endless
 * frame open, ordinary step. onEnded() judges a close by corruptSentAt_, and while the load runs
 * each ending leads to comeBackLater().
 */
#include "soak/malformer.h"

#include "common/frame.h"
#include "soak/soak_wire.h"

namespace {

constexpr int64_t kStepGapMinMs = 50;
constexpr int64_t kStepGapMaxMs = 300;
constexpr int64_t kAwayMinMs = 500;
constexpr int64_t kAwayMaxMs = 8000;
// The server ends a session with a corrupt length field in its next pass;
// this is the bound of the wait for it.
constexpr int64_t kCorruptCloseWaitMs = 10000;

}  // namespace

Malformer::Malformer(SoakContext& context, int number, std::string address, ChaosDirectory& directory,
                     int64_t enterAtMs)
    : SoakClient(context, number, std::move(address), "malformer"),
      requests_(random_, directory),
      own_("m" + std::to_string(number)) {
  wakeAt(enterAtMs);
}

// Expects the connection to be ended already and corruptSentAt_ to be 0. endless_ must be cleared
// here, or the next session would be reset at its first wake.
void Malformer::comeBackLater() {
  away_ = true;
  endless_ = false;
  wakeIn(uniform(kAwayMinMs, kAwayMaxMs));
}

void Malformer::onSession(bool /*accepted*/) {
  if (uniform(0, 99) < 25) {
    send(requests_.corruptLength(), "malformed: length 1 or 2");
    context_.stats.event("corrupt lengths sent");
    // Serves as the flag for an owed close: onEnded() clears it, so act() finding it set at the
    // wake below means that the wait ran out.
    corruptSentAt_ = now();
    wakeIn(kCorruptCloseWaitMs);
    return;
  }
  stepsLeft_ = static_cast<int>(uniform(3, 10));
  wakeIn(uniform(kStepGapMinMs, kStepGapMaxMs));
}

void Malformer::onEnded() {
  if (corruptSentAt_ == 0) {
    fail("the server ended a session that sent no corrupt length");
  } else {
    context_.stats.event("sessions ended for a corrupt length");
  }
  corruptSentAt_ = 0;
  comeBackLater();
}

void Malformer::act(int64_t /*now*/) {
  if (!context_.loading()) {
    connection_.close();
    return;
  }
  if (away_) {
    // The first session is no reconnect. The increment also numbers the names: client 7 comes as
    // m7_1, then as m7_2.
    if (sessions_++ > 0) context_.stats.action("reconnect");
    away_ = false;
    begin(uniform(0, 9) < 3 ? requests_.controlName() : own_ + "_" + std::to_string(sessions_));
    return;
  }
  if (corruptSentAt_ != 0) {
    fail("no close within " + std::to_string(kCorruptCloseWaitMs) + " ms of a corrupt length field");
    corruptSentAt_ = 0;
    connection_.reset();
    comeBackLater();
    return;
  }
  if (endless_) {
    // Its never-ending frame is abandoned with the connection.
    connection_.reset();
    context_.stats.action("reset");
    comeBackLater();
    return;
  }
  // The name's answer is still outstanding, so no step is taken yet.
  if (!inSession()) {
    wakeIn(kStepGapMaxMs);
    return;
  }
  burstStep();
}

void Malformer::burstStep() {
  // A count of 3 gives three steps; the fourth call falls through to the roll for the ending.
  if (stepsLeft_-- > 0) {
    const int64_t roll = uniform(0, 99);
    if (roll < 70) {
      const auto& kinds = ChaosRequests::malformedKinds();
      // The upper bound is the last index, so the list of kinds must not be empty.
      const std::string& kind = kinds[static_cast<size_t>(uniform(0, static_cast<int64_t>(kinds.size()) - 1))];
      send(requests_.malformed(kind), "malformed: " + kind);
      if (kind == "length zero") {
        // It takes every byte that follows, so it ends the session.
        stepsLeft_ = 0;
        endless_ = true;
        wakeIn(uniform(300, 1000));
        return;
      }
    } else if (roll < 80) {
      send(requests_.chat(), "chat");
    } else if (roll < 90) {
      send(frameBytes(MsgListGames), "list");
    } else {
      send(gameTimeFrame(Payload().u8('M').bytes()), "game time");
    }
    wakeIn(uniform(kStepGapMinMs, kStepGapMaxMs));
    return;
  }
  // Of the bursts that run out, 40 in 100 end with an endless frame, 30 with a reset, and 30 go on
  // with a new burst in the same session.
  const int64_t roll = uniform(0, 99);
  if (roll < 40) {
    send(requests_.endlessFrame(), "malformed: length 65535, short body");
    endless_ = true;
    wakeIn(uniform(1000, 3000));
  } else if (roll < 70) {
    connection_.reset();
    context_.stats.action("reset");
    comeBackLater();
  } else {
    stepsLeft_ = static_cast<int>(uniform(3, 10));
    wakeIn(uniform(kStepGapMinMs, kStepGapMaxMs));
  }
}

void Malformer::onFrame(const ReceivedFrame& /*frame*/) { context_.stats.event("frames to chaos clients"); }
