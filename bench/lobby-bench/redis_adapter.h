// RedisAdapter: a Redis server as the bench's yardstick, spoken in RESP. A
// client greets with CLIENT SETNAME (answered +OK); a subscriber also sends
// SUBSCRIBE on the bench's channel (answered by the subscribe confirmation).
// Chat is PUBLISH on that channel, delivered to the subscribers as
// "message" pushes; a burst is PINGs, answered +PONG.
#pragma once

#include "lobby-bench/wire_adapter.h"

namespace lobby_bench {

class RedisAdapter : public WireAdapter {
 public:
  // The one channel of a fanout.
  static constexpr const char* kChannel = "bench";

  long messageLength(std::span<const uint8_t> bytes) const override;
  int appendGreeting(uint32_t address, ClientRole role, ByteBuffer& out) const override;
  GreetingReply classifyGreetingReply(std::span<const uint8_t> message) const override;
  std::string refusalText(std::span<const uint8_t> message) const override;
  void appendChat(std::span<const uint8_t> payload, ByteBuffer& out) const override;
  std::span<const uint8_t> chatPayload(std::span<const uint8_t> message) const override;
  void appendBurstRequest(ByteBuffer& out) const override;
  bool isBurstAnswer(std::span<const uint8_t> message) const override;
  uint64_t receiversPerChat(uint32_t members, uint32_t idle) const override;
};

}  // namespace lobby_bench
