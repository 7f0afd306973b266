// ClientLogic: what a scenario does with ready clients. One object per
// client thread; the thread calls it for its own clients only, so a logic
// needs no lock for its own state (shared state between threads is the
// scenario's, in atomics).
//
// A driver without a logic drains: ready clients read and drop whatever the
// server sends (the lobby sends notices when others name themselves).
#pragma once

#include <cstdint>
#include <limits>
#include <span>

namespace lobby_bench {

class ClientDriver;
struct BenchClient;

class ClientLogic {
 public:
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

  virtual ~ClientLogic() = default;

  // client has just been answered (clients ready before the logic came are
  // not told again).
  virtual void onReady(BenchClient&, ClientDriver&) {}
  // One complete message for a ready client; receivedNs is the time its
  // batch was read.
  virtual void onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs,
                         ClientDriver& driver) = 0;
  // Once per turn of the thread's loop, before it waits; returns the time
  // (CLOCK_MONOTONIC ns) by which it wants to run again.
  virtual int64_t onTurn(int64_t, ClientDriver&) { return kNoDeadline; }
};

}  // namespace lobby_bench
