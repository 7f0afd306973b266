// FrameStream: cuts the frames out of the bytes that arrive from the
// server, which TCP hands over in pieces of any size.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "lobby-cli/hex_bytes.h"

namespace lobby_cli {

enum class CutResult {
  Incomplete,  // wait for more bytes
  Cut,         // one frame taken
  Corrupt,     // a length below the 3 header bytes: no frame can follow
};

struct ReceivedFrame {
  uint8_t type = 0;
  Bytes payload;
  Bytes whole;  // header and payload, as they came
};

class FrameStream {
 public:
  void feed(std::span<const uint8_t> bytes) { input_.append(bytes); }
  // Takes the next complete frame. A length field of 0, which the server
  // never sends, is taken as corrupt too: it would swallow every byte that
  // follows. Cost: one copy of the frame.
  CutResult next(ReceivedFrame& frame);
  size_t pendingBytes() const { return input_.unreadSize(); }

 private:
  ByteBuffer input_;
};

}  // namespace lobby_cli
