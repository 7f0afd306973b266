// LeaveWatch: what the mass-leave scenario follows on the client threads.
// Every client counts the empty MsgLeaveGame that tells it its game was
// finished; the watcher, one client that stays in General_chat, counts the
// "NAME is gone" notices and keeps one game-time request in flight every
// kPingEveryNs, whose longest round trip once armed is the longest the
// server kept a client waiting (a pass that froze for F shows as a round
// trip between F - kPingEveryNs and F). Arming sends a request at the
// watcher's next turn, so that even a short leave is timed by one.
//
// One LeaveLogic per client thread; only the one given the watcher pings.
// The shared counts are atomics in LeaveWatch, which the scenario owns and
// keeps alive until the pool has stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "lobby-bench/client_logic.h"

namespace lobby_bench {

struct LeaveWatch {
  // 50 requests/s: within the lobby's default frame budget of 100/s, so the
  // watcher is never held back by its own limit.
  static constexpr int64_t kPingEveryNs = 20'000'000;

  std::atomic<uint32_t> finished{0};  // empty MsgLeaveGame received
  std::atomic<uint32_t> gone{0};      // "is gone" notices at the watcher
  std::atomic<int64_t> lastGoneNs{0};
  std::atomic<bool> armed{false};
  std::atomic<int64_t> longestWaitNs{0};  // the longest round trip since armed
  std::atomic<uint64_t> pings{0};         // round trips since armed
};

class LeaveLogic : public ClientLogic {
 public:
  // watcher: the watching client when it runs on this logic's thread, else null.
  LeaveLogic(LeaveWatch& watch, BenchClient* watcher) : watch_(watch), watcher_(watcher) {}

  void onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs,
                 ClientDriver& driver) override;
  int64_t onTurn(int64_t nowNs, ClientDriver& driver) override;

 private:
  void onWatcherMessage(std::span<const uint8_t> message, int64_t receivedNs, ClientDriver& driver);

  LeaveWatch& watch_;
  BenchClient* watcher_;
  bool sawArmed_ = false;
  bool pingInFlight_ = false;
  int64_t pingSentNs_ = 0;
  int64_t nextPingNs_ = 0;
};

}  // namespace lobby_bench
