/*
 * A burst request is a chat of kStampBytes zeros, answered by any chat at least that long.
 */
#include "lobby-bench/relay_adapter.h"

#include <array>

#include "lobby-bench/bench_payload.h"

namespace lobby_bench {

void RelayAdapter::appendBurstRequest(ByteBuffer& out) const {
  const std::array<uint8_t, kStampBytes> payload{};
  appendChat(payload, out);
}

bool RelayAdapter::isBurstAnswer(std::span<const uint8_t> message) const {
  return chatPayload(message).size() >= kStampBytes;
}

uint64_t RelayAdapter::receiversPerChat(uint32_t members, uint32_t idle) const {
  // The sender gets no copy: 10 members and 5 idle give 14.
  return uint64_t{members} - 1 + idle;
}

}  // namespace lobby_bench
