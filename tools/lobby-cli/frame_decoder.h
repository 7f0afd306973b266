// Turning a frame from the server into one line a person reads at a glance,
// and telling whether it refuses a request.
//
// The decoder reads only the bytes it is given: a short, cut or otherwise
// malformed payload is reported as such, never read past.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lobby_cli {

struct FrameReport {
  std::string text;      // e.g. "name: accepted", "chat: Bob joined"
  bool wellFormed = true;  // false when the payload does not fit its type
  // The request the frame refuses ("name", "create", "join", "start",
  // "leave"), or empty when it refuses nothing.
  std::string refused;
};

FrameReport decodeFrame(uint8_t type, std::span<const uint8_t> payload);

}  // namespace lobby_cli
