/*
 * Counts game endings on every client thread and, on the watcher's thread, times one game-time
 * request after another. onTurn() sends a request and onMessage() takes its answer; pingInFlight_
 * links the two and keeps them from overlapping.
 */
#include "lobby-bench/leave_watch.h"

#include <algorithm>

#include "lobby-bench/bench_client.h"
#include "lobby-bench/client_driver.h"
#include "lobby-bench/frame_codec.h"
#include "lobby-bench/lobby_notices.h"

namespace lobby_bench {

void LeaveLogic::onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs,
                           ClientDriver& driver) {
  if (frameType(message) == MsgLeaveGame && framePayload(message).empty()) {
    watch_.finished.fetch_add(1, std::memory_order_relaxed);
  }
  if (&client == watcher_) onWatcherMessage(message, receivedNs, driver);
}

void LeaveLogic::onWatcherMessage(std::span<const uint8_t> message, int64_t receivedNs, ClientDriver& driver) {
  if (frameType(message) == MsgChat && chatEndsWith(framePayload(message), kGoneSuffix)) {
    watch_.lastGoneNs.store(receivedNs, std::memory_order_relaxed);
    // Released after the time is stored, so a reader that acquires this count also sees a
    // lastGoneNs at least that recent.
    watch_.gone.fetch_add(1, std::memory_order_release);
    return;
  }
  if (!pingInFlight_ || !driver.adapter().isBurstAnswer(message)) return;
  pingInFlight_ = false;
  // Judged when the answer arrives: a request sent before arming but answered after it still
  // counts.
  if (!watch_.armed.load(std::memory_order_acquire)) return;
  const int64_t wait = receivedNs - pingSentNs_;
  // A plain load and store suffice because only the watcher's thread writes the maximum.
  if (wait > watch_.longestWaitNs.load(std::memory_order_relaxed)) {
    watch_.longestWaitNs.store(wait, std::memory_order_relaxed);
  }
  watch_.pings.fetch_add(1, std::memory_order_relaxed);
}

int64_t LeaveLogic::onTurn(int64_t nowNs, ClientDriver& driver) {
  if (watcher_ == nullptr || watcher_->state != ClientState::Ready) return kNoDeadline;
  if (!sawArmed_ && watch_.armed.load(std::memory_order_acquire)) {
    sawArmed_ = true;
    // Drops the rest of the interval; a request already in flight is still awaited first.
    nextPingNs_ = nowNs;
  }
  if (!pingInFlight_ && nowNs >= nextPingNs_) {
    ByteBuffer request;
    driver.adapter().appendBurstRequest(request);
    driver.send(*watcher_, request.unread());
    pingInFlight_ = true;
    pingSentNs_ = nowNs;
    nextPingNs_ = nowNs + LeaveWatch::kPingEveryNs;
  }
  return pingInFlight_ ? kNoDeadline : nextPingNs_;
}

}  // namespace lobby_bench
