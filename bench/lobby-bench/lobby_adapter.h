// LobbyAdapter: the lobby protocol for the bench. A client greets by naming
// itself (clientName()) and is answered by the MsgSetName status byte; chat
// is MsgChat (the server's own notices, lobby_notices.h, carry no chat
// payload); a burst is MsgGameTime requests; goodbye is MsgDisconnect, so
// the server forgets the user at once instead of keeping it 30 s for a
// comeback (preceded by a game of its own, see appendGoodbye()). The
// fanout's room is in lobby_room.h.
#pragma once

#include "lobby-bench/framed_adapter.h"

namespace lobby_bench {

class LobbyAdapter : public FramedAdapter {
 public:
  int appendGreeting(uint32_t address, ClientRole role, ByteBuffer& out) const override;
  GreetingReply classifyGreetingReply(std::span<const uint8_t> message) const override;
  std::string refusalText(std::span<const uint8_t> message) const override;
  std::span<const uint8_t> chatPayload(std::span<const uint8_t> message) const override;
  void appendBurstRequest(ByteBuffer& out) const override;
  bool isBurstAnswer(std::span<const uint8_t> message) const override;
  void appendGoodbye(ByteBuffer& out) const override;
  uint64_t receiversPerChat(uint32_t members, uint32_t idle) const override;
};

}  // namespace lobby_bench
