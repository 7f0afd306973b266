// RelayAdapter: the minimal relay, which speaks lobby framing and copies
// every frame it receives to every other connection, unchanged. There is no
// greeting (a completed connect is the answer) and no room: idle clients
// receive the copies too. A burst is chat frames from one client that a
// second client receives.
#pragma once

#include "lobby-bench/framed_adapter.h"

namespace lobby_bench {

class RelayAdapter : public FramedAdapter {
 public:
  void appendBurstRequest(ByteBuffer& out) const override;
  bool isBurstAnswer(std::span<const uint8_t> message) const override;
  bool burstAnswersElsewhere() const override { return true; }
  uint64_t receiversPerChat(uint32_t members, uint32_t idle) const override;
};

}  // namespace lobby_bench
