/*
 * Cuts one whole frame off the front of the buffered input, which stays untouched until the frame
 * has been copied out.
 */
#include "lobby-cli/frame_stream.h"

#include "common/frame.h"
#include "common/little_endian.h"

namespace lobby_cli {

CutResult FrameStream::next(ReceivedFrame& frame) {
  const auto unread = input_.unread();
  if (unread.size() < kFrameHeaderBytes) return CutResult::Incomplete;
  const uint16_t length = decodeLittleEndian<uint16_t>(unread.data());
  // The length includes the header, so a smaller value cannot be right and waiting for more bytes
  // would not help.
  if (length < kFrameHeaderBytes) return CutResult::Corrupt;
  if (unread.size() < length) return CutResult::Incomplete;
  frame.whole.assign(unread.begin(), unread.begin() + length);
  frame.type = frame.whole[2];
  frame.payload.assign(frame.whole.begin() + kFrameHeaderBytes, frame.whole.end());
  BusyGuard guard(input_.busy());
  input_.skip(length);
  return CutResult::Cut;
}

}  // namespace lobby_cli
