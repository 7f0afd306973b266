// FramedAdapter: what the lobby and the minimal relay share, the lobby's
// framing: messages are frames (frame_codec.h) and chat is a MsgChat frame
// whose payload is the chat line.
#pragma once

#include "lobby-bench/wire_adapter.h"

namespace lobby_bench {

class FramedAdapter : public WireAdapter {
 public:
  long messageLength(std::span<const uint8_t> bytes) const override;
  void appendChat(std::span<const uint8_t> payload, ByteBuffer& out) const override;
  std::span<const uint8_t> chatPayload(std::span<const uint8_t> message) const override;
};

}  // namespace lobby_bench
