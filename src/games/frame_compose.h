// Helpers shared by the game handlers for the request and reply buffer
// (GameLobby::currentFrame) and for forwarding received frames.
//
// A handler reads its request from currentFrame first and only then
// composes its reply there: startReply() discards whatever is left of the
// request.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_buffer.h"
#include "common/frame.h"
#include "games/user.h"

class NetManager;

// Consumes the 3 header bytes of the frame at the read position.
inline void skipFrameHeader(ByteBuffer& frame) {
  BusyGuard guard(frame.busy());
  frame.skip(kFrameHeaderBytes);
}

// Empties the buffer for a reply.
inline void startReply(ByteBuffer& frame) {
  BusyGuard guard(frame.busy());
  frame.clear();
}

// Appends one whole frame, header and payload, to frames: a notice that
// several users receive is composed once and its bytes appended to each
// output. REQUIRES payload.size() <= kMaxPayloadBytes. O(payload).
inline void appendFrame(std::vector<uint8_t>& frames, uint8_t type, std::span<const uint8_t> payload) {
  const auto length = static_cast<uint16_t>(kFrameHeaderBytes + payload.size());
  frames.push_back(static_cast<uint8_t>(length & 0xff));
  frames.push_back(static_cast<uint8_t>(length >> 8));
  frames.push_back(type);
  frames.insert(frames.end(), payload.begin(), payload.end());
}

// Appends complete frames unchanged to the output of user's connection.
// Nothing for an absent or disconnected user, or a connection that is
// missing or closed; false then.
bool forwardFrames(NetManager& net, const User* user, std::span<const uint8_t> frames);
