/*
 * Cuts and builds length-prefixed frames; the length field counts its own header, so an empty
 * payload travels as length 3.
 */
#include "lobby-bench/frame_codec.h"

#include "common/little_endian.h"

namespace lobby_bench {

long frameLength(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFrameHeaderBytes) return 0;
  const uint16_t length = decodeLittleEndian<uint16_t>(bytes.data());
  // Tested before completeness, so a bad length is reported at once instead of being waited on.
  if (length < kFrameHeaderBytes) return -1;
  return bytes.size() < length ? 0 : static_cast<long>(length);
}

void appendFrame(ByteBuffer& out, MessageType type, std::span<const uint8_t> payload) {
  uint8_t header[kFrameHeaderBytes];
  encodeLittleEndian(static_cast<uint16_t>(payload.size() + kFrameHeaderBytes), header);
  header[2] = type;
  out.append(header, sizeof header);
  out.append(payload);
}

}  // namespace lobby_bench
