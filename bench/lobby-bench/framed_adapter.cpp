/*
 * Maps the adapter's message calls onto the frame codec; chatPayload() expects one whole message,
 * as messageLength() measures it.
 */
#include "lobby-bench/framed_adapter.h"

#include "lobby-bench/frame_codec.h"

namespace lobby_bench {

long FramedAdapter::messageLength(std::span<const uint8_t> bytes) const { return frameLength(bytes); }

void FramedAdapter::appendChat(std::span<const uint8_t> payload, ByteBuffer& out) const {
  appendFrame(out, MsgChat, payload);
}

// Empty means either another type or a chat frame without payload.
std::span<const uint8_t> FramedAdapter::chatPayload(std::span<const uint8_t> message) const {
  return frameType(message) == MsgChat ? framePayload(message) : std::span<const uint8_t>{};
}

}  // namespace lobby_bench
