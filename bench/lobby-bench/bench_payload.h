// The head of every chat payload the bench sends, how a receiver learns a
// frame's delay and who sent it:
//
//   offset 0   8 bytes little-endian  send time, CLOCK_MONOTONIC ns (the
//                                     scheduled time when sending at a rate)
//   offset 8   4 bytes little-endian  sender number (0 .. senders-1)
//   offset 12  4 bytes little-endian  the sender's sequence number
//   offset 16  filler up to --size
//
// Anything shorter is not one of ours (the lobby's notices, probes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/little_endian.h"

namespace lobby_bench {

inline constexpr size_t kStampBytes = 16;
// The filler byte: printable, so a capture of the stream stays readable.
inline constexpr uint8_t kFillerByte = 'x';

struct PayloadStamp {
  int64_t sentNs = 0;
  uint32_t sender = 0;
  uint32_t sequence = 0;
};

// REQUIRES: payload.size() >= kStampBytes. Writes the stamp over its head.
inline void writeStamp(std::span<uint8_t> payload, const PayloadStamp& stamp) {
  encodeLittleEndian(stamp.sentNs, payload.data());
  encodeLittleEndian(stamp.sender, payload.data() + 8);
  encodeLittleEndian(stamp.sequence, payload.data() + 12);
}

// False for a payload too short to carry a stamp.
inline bool readStamp(std::span<const uint8_t> payload, PayloadStamp& stamp) {
  if (payload.size() < kStampBytes) return false;
  stamp.sentNs = decodeLittleEndian<int64_t>(payload.data());
  stamp.sender = decodeLittleEndian<uint32_t>(payload.data() + 8);
  stamp.sequence = decodeLittleEndian<uint32_t>(payload.data() + 12);
  return true;
}

}  // namespace lobby_bench
