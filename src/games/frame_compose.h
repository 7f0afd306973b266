// Helpers shared by the game handlers for the request and reply buffer
// (GameLobby::currentFrame) and for forwarding received frames.
//
// A handler reads its request from currentFrame first and only then
// composes its reply there: startReply() discards whatever is left of the
// request.
#pragma once

#include <span>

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

// Appends complete frames unchanged to the output of user's connection.
// Nothing for an absent or disconnected user, or a connection that is
// missing or closed; false then.
bool forwardFrames(NetManager& net, const User* user, std::span<const uint8_t> frames);
