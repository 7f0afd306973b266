// SharedBudgets: the byte budgets that many senders share, one per game
// and, for General_chat, one for all of it and one per /24 block of
// addresses (INET mode; a LAN party is one subnet).
//
// Each budget counts the frame bytes relayed into its room, once per frame:
// what each member there receives at most, whoever sends. A sender books
// its frame with reserve(): the cost is taken at once, into debt when the
// budget is short, and the frame is due when the debts booked before it
// and its own are repaid. Senders that find a budget short are so served
// one frame each in the order they came, none can push in front of the
// others, and the rate holds for all of them together. A frame larger
// than a burst waits until its debt is repaid, then goes; General_chat
// never sees one (its longest line is kept under its bursts), and a game's
// members get at most one frame above the burst at once.
//
// Server thread only. Memory: a 16-byte bucket per game and per block that
// relayed lately; full buckets, which are as new ones, are dropped once a
// minute (the lobby's sweep timer).
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "lobby/flood_budget.h"

class SharedBudgets {
 public:
  // Full buckets are dropped this often; a walk over all of them.
  static constexpr int64_t kSweepIntervalMs = 60000;

  SharedBudgets() = default;
  // Not copied: the last game's bucket points into this object's table.
  SharedBudgets(const SharedBudgets&) = delete;
  SharedBudgets& operator=(const SharedBudgets&) = delete;

  // From rates `before` to `after`, as FloodBudget::setRates().
  void setRates(const FloodRates& before, const FloodRates& after, int64_t nowMs);

  // Books bytes relayed into room (0: General_chat) from a sender of block
  // (none in LAN mode): when they may go, and the budget that is repaid
  // last. Cost O(1): one or two buckets.
  FrameDue reserve(const FloodRates& rates, uint32_t room, const std::optional<uint32_t>& block, int64_t bytes,
                   int64_t nowMs);

  // Books bytes up to count times, as many times as reserve() would book
  // them one after the other without a debt, and returns how many. O(1).
  int64_t reserveRun(const FloodRates& rates, uint32_t room, const std::optional<uint32_t>& block, int64_t bytes,
                     int64_t count, int64_t nowMs);
  // Gives back count bookings of reserveRun() at the same nowMs.
  void giveBack(const FloodRates& rates, uint32_t room, const std::optional<uint32_t>& block, int64_t bytes,
                int64_t count);

  // Drops full buckets: a walk over all of them, which the owner runs
  // every kSweepIntervalMs on a timer of the loop.
  void sweep(const FloodRates& rates, int64_t nowMs);

  size_t size() const { return games_.size() + blocks_.size(); }

 private:
  // The bucket of game room, made full when new, and kept at hand.
  TokenBucket& gameBucket(const FloodRates& rates, uint32_t room, int64_t nowMs);

  TokenBucket lobbyTotal_;
  std::unordered_map<uint32_t, TokenBucket> games_;
  std::unordered_map<uint32_t, TokenBucket> blocks_;
  // The bucket in games_ of the game booked last, so that the frames of a
  // turn, and of a busy game, spare the look-up (its hash's division is a
  // good part of a frame's cost); null after a sweep, which may drop it.
  uint32_t lastGame_ = 0;
  TokenBucket* lastGameBucket_ = nullptr;
};

// The /24 block of an address (a user id: first octet in the low byte).
inline uint32_t blockOf(uint32_t userId) { return userId & 0x00ffffffu; }
