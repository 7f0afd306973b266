/*
 * Generates stamped chat frames for a fanout and measures how long they take to arrive. Each turn
 * of a client thread sends for its own senders, either refilling a window of unlanded frames or
 * following a fixed schedule. Arriving frames are counted, and the one reaching a sender's chosen
 * receiver is reported through that sender's shared slot, which may wake another thread.
 */
#include "lobby-bench/fanout_logic.h"

#include <algorithm>

#include "lobby-bench/bench_client.h"
#include "lobby-bench/bench_payload.h"
#include "lobby-bench/client_driver.h"
#include "lobby-bench/monotonic_clock.h"

namespace lobby_bench {
namespace {

// Counters written by one thread only: a plain add, no locked instruction.
void bump(std::atomic<uint64_t>& counter, uint64_t by = 1) {
  // Load and store are separate steps, so a second writing thread would lose counts.
  counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

int64_t FanoutPlan::scheduledNs(uint32_t sender, uint64_t frame) const {
  // Senders take turns: with 4 senders at 1000 frames/s, frame 2 of sender 1 is slot 9, due 9 ms
  // after the start. Computing from the slot number keeps rounding from adding up.
  const uint64_t slot = frame * senders + sender;
  return startNs + static_cast<int64_t>(slot * static_cast<uint64_t>(kNanosPerSecond) / rate);
}

FanoutLogic::FanoutLogic(const FanoutPlan& plan) : plan_(plan), payload_(plan.payloadBytes, kFillerByte) {}

void FanoutLogic::addSender(uint32_t sender, BenchClient* client) { senders_.push_back({sender, client}); }

void FanoutLogic::onMessage(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs,
                            ClientDriver& driver) {
  const auto payload = driver.adapter().chatPayload(message);
  PayloadStamp stamp;
  if (!readStamp(payload, stamp)) return;  // a notice or a probe
  // The sender number comes off the wire and indexes the plan's arrays below, so it is checked
  // first.
  if (payload.size() != plan_.payloadBytes || stamp.sender >= plan_.senders) {
    driver.fail(client, "received a chat payload of " + std::to_string(payload.size()) + " bytes from sender " +
                            std::to_string(stamp.sender) + ", which is none that was sent");
    return;
  }
  bump(delivered_);
  if (receivedNs >= plan_.measureFromNs && receivedNs < plan_.measureToNs) {
    bump(deliveredMeasured_);
    delays_.record(receivedNs - stamp.sentNs);
  }
  // Landings count outside the measured window too, since the senders' windows depend on them.
  if (client.index == plan_.chosenReceiver[stamp.sender]) land(stamp.sender, driver);
}

void FanoutLogic::land(uint32_t sender, ClientDriver& driver) {
  SenderSlot& slot = plan_.slots[sender];
  // Count first, then read the flag; fillWindow() sets the flag, then reads the count. With this
  // order at least one side sees the other, so no wakeup is lost.
  slot.landed.fetch_add(1, std::memory_order_seq_cst);
  // The sender's own thread refills at its next turn anyway.
  if (slot.driver == &driver) return;
  if (slot.waiting.load(std::memory_order_seq_cst) && slot.waiting.exchange(false, std::memory_order_seq_cst)) {
    slot.driver->wake();
  }
}

int64_t FanoutLogic::onTurn(int64_t nowNs, ClientDriver& driver) {
  if (nowNs >= plan_.measureToNs || senders_.empty()) {
    doneSending_.store(true, std::memory_order_release);
    return kNoDeadline;
  }
  if (nowNs < plan_.startNs) return plan_.startNs;
  // In window mode this stays the deadline: landings wake the thread earlier, and the turn at the
  // end sets doneSending_.
  int64_t next = plan_.measureToNs;
  for (OwnSender& sender : senders_) {
    if (sender.client->state != ClientState::Ready) continue;
    if (plan_.rate == 0) {
      fillWindow(sender, nowNs, driver);
    } else {
      next = std::min(next, sendDue(sender, nowNs, driver));
    }
  }
  return next;
}

void FanoutLogic::fillWindow(OwnSender& sender, int64_t nowNs, ClientDriver& driver) {
  SenderSlot& slot = plan_.slots[sender.number];
  for (;;) {
    const uint64_t landed = slot.landed.load(std::memory_order_seq_cst);
    const uint64_t inFlight = sender.frames - landed;
    if (inFlight < plan_.window) {
      // With a window of 8, 20 frames sent and 15 landed, 5 are in flight, so 3 go out in one
      // send.
      for (uint64_t i = inFlight; i < plan_.window; ++i) addFrame(sender, nowNs, driver);
      driver.send(*sender.client, batch_.unread());
      batch_.clear();
      continue;
    }
    // Full: ask to be woken, then look again, so that a landing between
    // the look above and the flag is not missed.
    slot.waiting.store(true, std::memory_order_seq_cst);
    if (slot.landed.load(std::memory_order_seq_cst) == landed) return;
    slot.waiting.store(false, std::memory_order_seq_cst);
  }
}

int64_t FanoutLogic::sendDue(OwnSender& sender, int64_t nowNs, ClientDriver& driver) {
  for (uint32_t n = 0; n < kMaxFramesPerTurn; ++n) {
    const int64_t due = plan_.scheduledNs(sender.number, sender.frames);
    if (due > nowNs || due >= plan_.measureToNs) break;
    if (sender.client->output.unreadSize() + batch_.unreadSize() > kMaxBacklogBytes) {
      // A skipped frame still uses up its number, so later frames keep their scheduled times.
      ++sender.frames;
      bump(skipped_);
      continue;
    }
    addFrame(sender, due, driver);
  }
  if (batch_.unreadSize() > 0) driver.send(*sender.client, batch_.unread());
  // The batch is shared by this thread's senders and must be empty before the next one's turn.
  batch_.clear();
  // This time may already have passed when the per-turn cap ended the loop; the thread then wants
  // another turn at once.
  return plan_.scheduledNs(sender.number, sender.frames);
}

// Only appends to batch_; the caller sends and clears it.
void FanoutLogic::addFrame(OwnSender& sender, int64_t stampNs, ClientDriver& driver) {
  writeStamp(payload_, {stampNs, sender.number, static_cast<uint32_t>(sender.frames)});
  driver.adapter().appendChat(payload_, batch_);
  ++sender.frames;
  bump(sent_);
  if (stampNs >= plan_.measureFromNs && stampNs < plan_.measureToNs) bump(sentMeasured_);
}

}  // namespace lobby_bench
