// RelayProbe: waits until the relay forwards to every client before a
// measurement starts. A connect completes in the kernel before the relay
// has accepted the connection, and the relay copies a frame only to the
// connections it has accepted, so a frame sent too early would be missed by
// late clients. One client sends a short probe frame (shorter than a
// payload stamp, so no measurement counts it) every kProbeEveryNs until
// every other client has received one.
//
// The RelayProbe owns its logics; it must outlive the pool's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "lobby-bench/client_logic.h"
#include "lobby-bench/client_pool.h"

namespace lobby_bench {

class RelayProbe {
 public:
  static constexpr int64_t kProbeEveryNs = 20'000'000;

  RelayProbe();
  ~RelayProbe();

  // Client sender probes; every other client of the pool must hear it.
  bool waitUntilRelayed(ClientPool& pool, uint32_t sender);

 private:
  class Logic;

  std::atomic<uint32_t> reached_{0};
  std::vector<std::unique_ptr<Logic>> logics_;
};

}  // namespace lobby_bench
