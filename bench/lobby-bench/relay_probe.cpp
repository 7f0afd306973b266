#include "lobby-bench/relay_probe.h"

#include <array>

#include "lobby-bench/bench_client.h"
#include "lobby-bench/client_driver.h"
#include "lobby-bench/monotonic_clock.h"

namespace lobby_bench {

// One per client thread: counts its clients' first probe, and on the
// sender's thread sends the probes.
class RelayProbe::Logic : public ClientLogic {
 public:
  // stride: the pool's thread count, which turns an index into a position.
  Logic(std::atomic<uint32_t>& reached, size_t clients, size_t stride, BenchClient* sender)
      : reached_(reached), heard_(clients, false), stride_(stride), sender_(sender) {}

  void onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t, ClientDriver& driver) override {
    if (driver.adapter().chatPayload(message).empty()) return;
    std::vector<bool>::reference heard = heard_[client.index / stride_];
    if (heard) return;
    heard = true;
    reached_.fetch_add(1, std::memory_order_relaxed);
  }

  int64_t onTurn(int64_t nowNs, ClientDriver& driver) override {
    if (sender_ == nullptr) return kNoDeadline;
    if (nowNs >= nextProbeNs_) {
      // One byte: too short for a stamp, so measurements skip it.
      const std::array<uint8_t, 1> probe{'?'};
      ByteBuffer frame;
      driver.adapter().appendChat(probe, frame);
      driver.send(*sender_, frame.unread());
      nextProbeNs_ = nowNs + kProbeEveryNs;
    }
    return nextProbeNs_;
  }

 private:
  std::atomic<uint32_t>& reached_;
  std::vector<bool> heard_;  // by position on this thread
  size_t stride_;
  BenchClient* sender_;
  int64_t nextProbeNs_ = 0;
};

RelayProbe::RelayProbe() = default;
RelayProbe::~RelayProbe() = default;

bool RelayProbe::waitUntilRelayed(ClientPool& pool, uint32_t sender) {
  for (size_t t = 0; t < pool.driverCount(); ++t) {
    ClientDriver& driver = pool.driver(t);
    BenchClient* probing = &pool.driverOf(sender) == &driver ? &driver.clientAt(pool.positionOf(sender)) : nullptr;
    logics_.push_back(std::make_unique<Logic>(reached_, driver.clientCount(), pool.driverCount(), probing));
  }
  if (!pool.installLogics(logics_)) return false;
  return pool.waitFor("relay: clients reached", [this] { return reached_.load(std::memory_order_relaxed); },
                      pool.clientCount() - 1);
}

}  // namespace lobby_bench
