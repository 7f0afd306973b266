/*
 * Drives one flooding client through timed calls of act(). Once the start time is reached it
 * connects; onSession(), or for ChatAlone the accepted create in onFrame(), sets flooding_, and
 * from then on refill() tops up the connection's queue every few milliseconds. Reaching the byte
 * target, the end of the load and a close by the server each clear flooding_. settle() books the
 * bytes sent and fails an EchoNoRead client that was not cut off.
 */
#include "soak/flooder.h"

#include "common/frame.h"
#include "soak/soak_wire.h"

namespace {

constexpr int64_t kRefillEveryMs = 5;
constexpr int64_t kIdleLookMs = 100;
constexpr size_t kJunkChunkBytes = 64 * 1024;

}  // namespace

Flooder::Flooder(SoakContext& context, int number, std::string address, Kind kind, int64_t startAtMs)
    : SoakClient(context, number, std::move(address), "flooder " + kindName(kind)), kind_(kind), startAtMs_(startAtMs) {
  wakeAt(startAtMs_);
}

std::string Flooder::kindName(Kind kind) {
  switch (kind) {
    case Kind::Junk:
      return "junk";
    case Kind::Unknown:
      return "unknown-type frames";
    case Kind::ChatAlone:
      return "chat alone";
    case Kind::EchoNoRead:
      return "game time, never reading";
  }
  return "?";
}

bool Flooder::owedAll() const { return kind_ != Kind::EchoNoRead || endedByServer_; }

void Flooder::settle() {
  context_.stats.event("flood bytes sent", connection_.bytesSent());
  if (kind_ == Kind::EchoNoRead && !endedByServer_) fail("was not cut off although it never read its answers");
}

void Flooder::onSession(bool /*accepted*/) {
  if (kind_ == Kind::ChatAlone) {
    // A game of its own with room for nobody else.
    send(createFrame(1, 1, 0, "flood", 0, {"f"}), "create");
    // flooding_ stays false until the create is accepted, so no chat frame leaves before the
    // client has its own game.
    return;
  }
  if (kind_ == Kind::EchoNoRead) connection_.setReading(false);
  flooding_ = true;
}

void Flooder::onEnded() {
  endedByServer_ = true;
  flooding_ = false;
  context_.stats.event("flooders ended by the server (" + kindName(kind_) + ")");
}

void Flooder::onFrame(const ReceivedFrame& frame) {
  context_.stats.event("frames to chaos clients");
  if (kind_ == Kind::ChatAlone && frame.type == MsgCreateGame && !frame.payload.empty() &&
      frame.payload[0] == kStatusAccepted) {
    flooding_ = true;
  }
}

void Flooder::act(int64_t now) {
  // The flood is made once: after the first chunk written_ is above zero, and a closed connection
  // stays closed.
  if (now >= startAtMs_ && connection_.state() == SoakConnection::State::Closed && written_ == 0) {
    begin("f" + std::to_string(number()), kind_ == Kind::EchoNoRead ? 64 * 1024 : 0);
    wakeIn(kIdleLookMs);
    return;
  }
  if (!context_.loading()) {
    // The drain reads what is left, so a cut-off shows as the end.
    flooding_ = false;
    connection_.setReading(true);
    wakeIn(kIdleLookMs);
    return;
  }
  if (flooding_) {
    refill();
    wakeIn(kRefillEveryMs);
    return;
  }
  wakeIn(kIdleLookMs);
}

void Flooder::refill() {
  // Both limits are checked before a chunk is added, so the last one may pass them. Junk lands
  // exactly on its target: 8 MiB is 128 chunks of 64 KiB, and at most 8 of them fill an empty
  // queue if none leaves meanwhile.
  while (connection_.isOpen() && connection_.queuedBytes() < kQueuedBytes && written_ < target()) {
    Bytes chunk;
    switch (kind_) {
      case Kind::Junk:
        chunk.resize(kJunkChunkBytes);
        for (auto& byte : chunk) byte = static_cast<uint8_t>(random_());
        break;
      case Kind::Unknown:
        chunk = frameBytes(200, Bytes(kMaxPayloadBytes, 0x55));
        break;
      case Kind::ChatAlone:
        chunk = frameBytes(MsgChat, Bytes(kMaxPayloadBytes, 0x66));
        break;
      case Kind::EchoNoRead:
        chunk = gameTimeFrame(Bytes(kEchoPayloadBytes, 0x77));
        break;
    }
    sendRaw(chunk, "flood chunk");
    // Counts what was handed to the connection; settle() reports what the connection really sent.
    written_ += chunk.size();
  }
  if (written_ >= target()) flooding_ = false;
}
