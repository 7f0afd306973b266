// FanoutLogic: the senders and receivers of a fanout, one logic per client
// thread.
//
// Senders run on the thread that owns their client. In window mode a
// sender keeps `window` frames in flight: a frame has landed when the
// sender's chosen receiver got it, and the sender refills in the same turn
// in which it learns of a landing (the receiver's thread wakes the sender's
// thread when the sender was waiting). At a rate, sender s sends its k-th
// frame at start + (k * senders + s) / rate seconds and stamps it with that
// scheduled time, so a stalled server shows as delay instead of as a
// slower schedule. Receivers count every stamped delivery and record the
// delay of those received inside the measured window.
//
// Counters are atomics read by the scenario while the threads run; the
// histogram is read after the threads have stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/byte_buffer.h"
#include "lobby-bench/client_logic.h"
#include "lobby-bench/latency_histogram.h"

namespace lobby_bench {

struct SenderSlot {
  std::atomic<uint64_t> landed{0};
  std::atomic<bool> waiting{false};  // the sender's window is full
  ClientDriver* driver = nullptr;    // the thread that runs the sender
};

// Fixed before the logics are installed; only the slots change afterwards.
struct FanoutPlan {
  uint32_t senders = 0;
  uint32_t payloadBytes = 0;
  uint32_t window = 0;
  uint64_t rate = 0;  // frames per second over all senders; 0: window mode
  int64_t startNs = 0;
  int64_t measureFromNs = 0;
  int64_t measureToNs = 0;  // sending stops here
  std::vector<uint32_t> chosenReceiver;  // by sender: the client that lands its frames
  std::unique_ptr<SenderSlot[]> slots;   // by sender

  int64_t scheduledNs(uint32_t sender, uint64_t frame) const;
};

class FanoutLogic : public ClientLogic {
 public:
  // Queued output beyond this means the server is not reading the sender;
  // further frames due then are skipped (and counted), not queued.
  static constexpr size_t kMaxBacklogBytes = 8 * 1024 * 1024;
  // A thread that fell behind its schedule catches up at most this many
  // frames per sender and turn, so its receivers are read in between.
  static constexpr uint32_t kMaxFramesPerTurn = 1024;

  explicit FanoutLogic(const FanoutPlan& plan);

  // REQUIRES: before the logic is installed; client is on this logic's thread.
  void addSender(uint32_t sender, BenchClient* client);

  void onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs,
                 ClientDriver& driver) override;
  int64_t onTurn(int64_t nowNs, ClientDriver& driver) override;

  uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
  uint64_t sentMeasured() const { return sentMeasured_.load(std::memory_order_relaxed); }
  uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }
  uint64_t deliveredMeasured() const { return deliveredMeasured_.load(std::memory_order_relaxed); }
  uint64_t skipped() const { return skipped_.load(std::memory_order_relaxed); }
  // Set at the first turn past the measured window: this thread sends no
  // more, so its sent() is final.
  bool doneSending() const { return doneSending_.load(std::memory_order_acquire); }
  const LatencyHistogram& delays() const { return delays_; }

 private:
  struct OwnSender {
    uint32_t number;
    BenchClient* client;
    uint64_t frames = 0;  // sent, and in rate mode skipped too
  };

  void fillWindow(OwnSender& sender, int64_t nowNs, ClientDriver& driver);
  int64_t sendDue(OwnSender& sender, int64_t nowNs, ClientDriver& driver);
  void addFrame(OwnSender& sender, int64_t stampNs, ClientDriver& driver);
  void land(uint32_t sender, ClientDriver& driver);

  const FanoutPlan& plan_;
  std::vector<OwnSender> senders_;
  std::vector<uint8_t> payload_;
  ByteBuffer batch_;
  LatencyHistogram delays_;
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> sentMeasured_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> deliveredMeasured_{0};
  std::atomic<uint64_t> skipped_{0};
  std::atomic<bool> doneSending_{false};
};

}  // namespace lobby_bench
