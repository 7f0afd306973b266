/*
 * Drives one client that sends random requests throughout the load and checks the few answers that
 * are its alone. act() makes one weighted choice per turn and owes an answer for names, creates,
 * joins and game times; onFrame() ticks these off, whether accepted or refused. List answers feed
 * the game directory shared with the request maker, and settle() reports whatever is still owed.
 */
#include "soak/wanderer.h"

#include "common/frame.h"
#include "soak/soak_wire.h"

namespace {

constexpr int64_t kActionGapMinMs = 200;
constexpr int64_t kActionGapMaxMs = 800;
constexpr size_t kEchoTagBytes = 5;  // 'W', 32-bit sequence number

}  // namespace

Wanderer::Wanderer(SoakContext& context, int number, std::string address, ChaosDirectory& directory,
                   int64_t enterAtMs)
    : SoakClient(context, number, std::move(address), "wanderer"),
      requests_(random_, directory),
      directory_(directory),
      own_("w" + std::to_string(number)) {
  wakeAt(enterAtMs);
  // One wanderer in four pauses. With a load of 100 s the pause begins between 15 s and 70 s and
  // lasts 5 to 15 s, so it ends by 85 s.
  if (chance(0.25)) {
    pauseFrom_ = uniform(context.loadMs * 15 / 100, context.loadMs * 70 / 100);
    pauseUntil_ = pauseFrom_ + uniform(5000, 15000);
  }
}

void Wanderer::settle() {
  context_.stats.addLedger(ledger_);
  if (!owedAll()) fail("owed answers differ from those received: " + ledger_.differences());
}

// A refusal is an answer too, as some of the names are taken.
void Wanderer::onSession(bool /*accepted*/) { ledger_.got("name"); }

void Wanderer::onEnded() { fail("the server ended its connection"); }

void Wanderer::pauseReading(int64_t now) {
  if (pauseFrom_ == pauseUntil_) return;
  const bool paused = now >= pauseFrom_ && now < pauseUntil_;
  // Nothing to do when reading is already in the wanted state, so each pause is counted once.
  if (paused == !connection_.reading()) return;
  connection_.setReading(!paused);
  if (paused) context_.stats.event("slow reader pauses (wanderer)");
}

void Wanderer::sendEcho() {
  ledger_.owe("game time");
  send(gameTimeFrame(Payload().u8('W').u32(echoSeq_++).bytes()), "game time");
}

void Wanderer::act(int64_t now) {
  pauseReading(now);
  if (!entered_) {
    entered_ = true;
    ledger_.owe("name");
    begin(requests_.name(own_));
    wakeIn(uniform(kActionGapMinMs, kActionGapMaxMs));
    return;
  }
  if (!context_.loading()) {
    // Reading must be on after the load, or the answers still owed could not arrive. No new wake
    // is set, as there is nothing more to send.
    connection_.setReading(true);
    return;
  }
  // Set before the session check, so that turns go on while the first name is unanswered.
  wakeIn(uniform(kActionGapMinMs, kActionGapMaxMs));
  if (!inSession()) return;
  const int64_t roll = uniform(0, 99);
  if (roll < 20) {
    send(requests_.chat(), "chat");
  } else if (roll < 28) {
    send(requests_.playerState(), "player state");
  } else if (roll < 40) {
    sendEcho();
  } else if (roll < 45) {
    send(requests_.timeReport(), "time report");
  } else if (roll < 57) {
    send(frameBytes(MsgListGames), "list");
  } else if (roll < 62) {
    ledger_.owe("name");
    send(nameFrame(requests_.name(own_)), "name");
  } else if (roll < 70) {
    ledger_.owe("create");
    send(requests_.create(), "create");
  } else if (roll < 80) {
    ledger_.owe("join");
    send(requests_.join(), "join");
  } else if (roll < 85) {
    send(requests_.start(), "start");
  } else if (roll < 93) {
    send(frameBytes(MsgLeaveGame), "leave");
  } else {
    send(requests_.params(), "game params");
  }
}

void Wanderer::onFrame(const ReceivedFrame& frame) {
  context_.stats.event("frames to chaos clients");
  switch (frame.type) {
    case MsgSetName:
      ledger_.got("name");
      return;
    case MsgCreateGame:
      ledger_.got("create");
      return;
    case MsgJoinGame:
      ledger_.got("join");
      return;
    case MsgGameTime: {
      const Bytes& p = frame.payload;
      // Nine bytes are due: 'W', the four-byte sequence number and the four-byte time.
      if (p.size() != kEchoTagBytes + 4 || p[0] != 'W' || static_cast<uint32_t>(readInt32(p, 1)) != nextEcho_) {
        fail("a game-time answer that is not its next one");
        return;
      }
      ++nextEcho_;
      ledger_.got("game time");
      return;
    }
    case MsgListGames:
      if (const auto description = parseDescription(frame.payload)) {
        directory_.sawGame(description->gameId);
      } else {
        fail("a list answer that is not one description block");
      }
      return;
    default:
      return;
  }
}
