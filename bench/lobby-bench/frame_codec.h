// Lobby frames as the bench writes and cuts them: a 16-bit little-endian
// length of the whole frame (header included), a type byte, the payload.
// The minimal relay speaks the same framing.
//
// frameLength() looks only at the bytes it is given.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "common/frame.h"

namespace lobby_bench {

// Length of the complete frame that starts bytes; 0 while it is incomplete;
// -1 for a length field below the 3 header bytes (the server never sends
// one; a length of 0 would swallow the stream), after which nothing can be
// cut.
long frameLength(std::span<const uint8_t> bytes);

// Appends header and payload. REQUIRES: payload.size() <= kMaxPayloadBytes.
void appendFrame(ByteBuffer& out, MessageType type, std::span<const uint8_t> payload);

inline uint8_t frameType(std::span<const uint8_t> frame) { return frame[2]; }
inline std::span<const uint8_t> framePayload(std::span<const uint8_t> frame) {
  return frame.subspan(kFrameHeaderBytes);
}

}  // namespace lobby_bench
