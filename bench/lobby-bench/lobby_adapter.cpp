#include "lobby-bench/lobby_adapter.h"

#include "lobby-bench/client_addresses.h"
#include "lobby-bench/frame_codec.h"
#include "lobby-bench/lobby_notices.h"
#include "lobby-bench/lobby_requests.h"

namespace lobby_bench {

int LobbyAdapter::appendGreeting(uint32_t address, ClientRole, ByteBuffer& out) const {
  appendSetName(clientName(address), out);
  return 1;
}

GreetingReply LobbyAdapter::classifyGreetingReply(std::span<const uint8_t> message) const {
  if (frameType(message) != MsgSetName || framePayload(message).empty()) return GreetingReply::Unrelated;
  return framePayload(message)[0] == kStatusAccepted ? GreetingReply::Accepted : GreetingReply::Refused;
}

std::string LobbyAdapter::refusalText(std::span<const uint8_t>) const {
  return "the server refused its name (still held by a user of an earlier run? the lobby keeps a dropped user 30 s)";
}

std::span<const uint8_t> LobbyAdapter::chatPayload(std::span<const uint8_t> message) const {
  const auto payload = FramedAdapter::chatPayload(message);
  return isLobbyNotice(payload) ? std::span<const uint8_t>{} : payload;
}

void LobbyAdapter::appendBurstRequest(ByteBuffer& out) const { appendFrame(out, MsgGameTime, {}); }

bool LobbyAdapter::isBurstAnswer(std::span<const uint8_t> message) const {
  return frameType(message) == MsgGameTime;
}

void LobbyAdapter::appendGoodbye(ByteBuffer& out) const {
  // Every goodbye tells General_chat "NAME is gone": a crowd leaving from
  // there would cost the server n^2/2 notices (hundreds of MiB queued for
  // 10 000 clients). A game of its own takes the client out of
  // General_chat first, without telling anyone, so the goodbyes that
  // follow tell (almost) nobody.
  appendCreateGame(out);
  appendDisconnect(out);
}

uint64_t LobbyAdapter::receiversPerChat(uint32_t members, uint32_t) const { return members - 1; }

}  // namespace lobby_bench
