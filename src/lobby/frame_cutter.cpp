#include "lobby/frame_cutter.h"

#include <algorithm>

#include "common/frame.h"
#include "common/little_endian.h"

namespace {

// The length field at the read position. REQUIRES: 2 bytes are unread.
uint16_t lengthField(const ByteBuffer& input) { return decodeLittleEndian<uint16_t>(input.unread().data()); }

CutResult peek(const ByteBuffer& input, uint16_t& length) {
  if (input.unreadSize() < kFrameHeaderBytes) return CutResult::Incomplete;
  length = lengthField(input);
  if (length == 0) return CutResult::Cut;
  if (length < kFrameHeaderBytes) return CutResult::Corrupt;
  return input.unreadSize() < length ? CutResult::Incomplete : CutResult::Cut;
}

}  // namespace

CutResult cutFrame(ByteBuffer& input, ByteBuffer& frame, uint16_t& length) {
  const CutResult result = peek(input, length);
  if (result != CutResult::Cut) return result;
  // Both buffers are the server thread's alone: no busy flag is taken, as
  // each one's atomic exchange would stall the cut for far longer than the
  // copy takes.
  frame.clear();
  const auto unread = input.unread();
  // A length field of 0 takes every unread byte, but never more than one
  // frame can hold: the frame may be relayed, and no longer frame can go out.
  const size_t count = length == 0 ? std::min(unread.size(), kMaxFrameBytes) : length;
  frame.appendUnshared(unread.data(), count);
  input.skip(count);
  if (length == 0) {
    // The frame is relayed and echoed as cut, so it carries its real size:
    // a length field of 0 would make every receiver swallow its whole stream.
    uint8_t size[2];
    encodeLittleEndian(static_cast<uint16_t>(count), size);
    frame.overwrite(0, size, sizeof size);
  }
  return CutResult::Cut;
}

bool peekFrame(const ByteBuffer& input, size_t& size, uint8_t& type) {
  uint16_t length = 0;
  if (peek(input, length) != CutResult::Cut) return false;
  size = length == 0 ? std::min(input.unreadSize(), kMaxFrameBytes) : length;
  type = input.unread()[2];
  return true;
}

bool holdsCompleteFrame(const ByteBuffer& input) {
  uint16_t length = 0;
  return peek(input, length) != CutResult::Incomplete;
}

int64_t countEqualFramesAfter(const ByteBuffer& input, size_t size, uint8_t type, int64_t most) {
  const auto unread = input.unread();
  int64_t count = 0;
  for (size_t at = size; count < most && at + size <= unread.size(); at += size, ++count) {
    // A length field of 0 never equals a size, which is at least a header.
    if (decodeLittleEndian<uint16_t>(unread.data() + at) != size || unread[at + 2] != type) break;
  }
  return count;
}
