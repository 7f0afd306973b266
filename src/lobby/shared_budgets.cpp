/*
 * Charges relayed bytes to token buckets. A game's frame is charged to that game's bucket alone; a
 * General_chat frame goes to the lobby-wide bucket and, when the sender has a block and the block
 * rate is on, to that block's bucket too. Buckets are made at their first booking and dropped by
 * the sweep once full. reserve() may book into debt and tells when the frame is due, while
 * reserveRun() books only what can be paid at once, and giveBack() returns such bookings.
 */
#include "lobby/shared_budgets.h"

#include <iterator>

namespace {

// The bucket of key, made full under rate when it is new.
TokenBucket& bucketOf(std::unordered_map<uint32_t, TokenBucket>& buckets, uint32_t key, const TokenRate& rate,
                      int64_t nowMs) {
  // try_emplace leaves an existing bucket as it is, debt included. The map keeps its elements in
  // place when it grows, so the reference holds until that entry is erased.
  const auto [at, made] = buckets.try_emplace(key);
  if (made) at->second.setRate({}, rate, nowMs);
  return at->second;
}

void dropFull(std::unordered_map<uint32_t, TokenBucket>& buckets, const TokenRate& rate, int64_t nowMs) {
  for (auto at = buckets.begin(); at != buckets.end();) {
    at = at->second.full(rate, nowMs) ? buckets.erase(at) : std::next(at);
  }
}

}  // namespace

void SharedBudgets::setRates(const FloodRates& before, const FloodRates& after, int64_t nowMs) {
  lobbyTotal_.setRate(before.lobbyTotal, after.lobbyTotal, nowMs);
  for (auto& [id, bucket] : games_) bucket.setRate(before.game, after.game, nowMs);
  for (auto& [id, bucket] : blocks_) bucket.setRate(before.lobbyBlock, after.lobbyBlock, nowMs);
}

FrameDue SharedBudgets::reserve(const FloodRates& rates, uint32_t room, const std::optional<uint32_t>& block, int64_t bytes,
                                int64_t nowMs) {
  if (room != 0) {
    if (rates.game.off()) return {nowMs, Budget::Game};
    return {gameBucket(rates, room, nowMs).reserve(rates.game, bytes, nowMs), Budget::Game};
  }
  FrameDue due{lobbyTotal_.reserve(rates.lobbyTotal, bytes, nowMs), Budget::LobbyTotal};
  if (!block || rates.lobbyBlock.off()) return due;
  const int64_t blockDueMs = bucketOf(blocks_, *block, rates.lobbyBlock, nowMs).reserve(rates.lobbyBlock, bytes, nowMs);
  // Both buckets are charged and the later time wins: 1000 and 1400 give 1400 with LobbyBlock,
  // while a tie stays with LobbyTotal.
  if (blockDueMs > due.atMs) due = {blockDueMs, Budget::LobbyBlock};
  return due;
}

TokenBucket& SharedBudgets::gameBucket(const FloodRates& rates, uint32_t room, int64_t nowMs) {
  // The null test is needed because a sweep clears the pointer but leaves lastGame_ set.
  if (lastGameBucket_ == nullptr || lastGame_ != room) {
    lastGameBucket_ = &bucketOf(games_, room, rates.game, nowMs);
    lastGame_ = room;
  }
  return *lastGameBucket_;
}

int64_t SharedBudgets::reserveRun(const FloodRates& rates, uint32_t room, const std::optional<uint32_t>& block,
                                  int64_t bytes, int64_t count, int64_t nowMs) {
  if (room != 0) {
    if (rates.game.off()) return count;
    TokenBucket& game = gameBucket(rates, room, nowMs);
    const int64_t payable = game.paysWithoutDebt(rates.game, bytes, count, nowMs);
    game.take(rates.game, bytes * payable, nowMs);
    return payable;
  }
  int64_t payable = lobbyTotal_.paysWithoutDebt(rates.lobbyTotal, bytes, count, nowMs);
  TokenBucket* blockBucket = nullptr;
  if (block && !rates.lobbyBlock.off()) {
    blockBucket = &bucketOf(blocks_, *block, rates.lobbyBlock, nowMs);
    // The block is asked for no more than the lobby can pay, and nothing is taken before both have
    // answered. With count 10, a lobby good for 6 and a block good for 4, both are charged for 4.
    payable = blockBucket->paysWithoutDebt(rates.lobbyBlock, bytes, payable, nowMs);
  }
  lobbyTotal_.take(rates.lobbyTotal, bytes * payable, nowMs);
  if (blockBucket != nullptr) blockBucket->take(rates.lobbyBlock, bytes * payable, nowMs);
  return payable;
}

void SharedBudgets::giveBack(const FloodRates& rates, uint32_t room, const std::optional<uint32_t>& block,
                             int64_t bytes, int64_t count) {
  if (room != 0) {
    if (const auto found = games_.find(room); found != games_.end()) found->second.giveBack(rates.game, bytes * count);
    return;
  }
  lobbyTotal_.giveBack(rates.lobbyTotal, bytes * count);
  if (!block || rates.lobbyBlock.off()) return;
  if (const auto found = blocks_.find(*block); found != blocks_.end()) found->second.giveBack(rates.lobbyBlock, bytes * count);
}

void SharedBudgets::sweep(const FloodRates& rates, int64_t nowMs) {
  // Cleared before the erasing, which could leave it pointing at a dropped bucket.
  lastGameBucket_ = nullptr;
  dropFull(games_, rates.game, nowMs);
  dropFull(blocks_, rates.lobbyBlock, nowMs);
}
