/*
 * Keeps the players of one game in step with the indexes built over them: the freed slots, the
 * slots of each owner and the member list. addPlayer() and removeUser() change these together, and
 * the queries rely on that, for example by answering membership from the owner index alone.
 */
#include "games/game.h"

#include <algorithm>
#include <limits>

namespace {

void dropSlot(std::unordered_map<uint32_t, SlotList>& slotsByOwner, uint32_t owner, int32_t slot) {
  const auto found = slotsByOwner.find(owner);
  if (found == slotsByOwner.end()) return;
  SlotList& slots = found->second;
  slots.erase(slot);
  // An owner without slots must lose its entry, since isMember() tests only whether the entry
  // exists.
  if (slots.empty()) slotsByOwner.erase(found);
}

}  // namespace

void Game::addPlayer(uint32_t owner, const std::string& playerName) {
  // With no freed slot the numbers in use are 0 to size - 1, so the size is the next one: after 0,
  // 1 and 2 comes 3.
  int32_t slot = static_cast<int32_t>(players.size());
  if (!freeSlots.empty()) {
    slot = freeSlots.front();
    freeSlots.pop_front();
  }
  // Only a table whose slots broke their rule holds a player here already.
  if (const auto replaced = players.find(slot); replaced != players.end()) {
    dropSlot(slotsByOwner, replaced->second.owner, slot);
  }
  Player& player = players[slot];
  player = Player{};
  player.slot = slot;
  player.owner = owner;
  player.name = playerName;
  // A reused slot may lie below the owner's others: insert in order.
  SlotList& slots = slotsByOwner[owner];
  slots.insertAscending(slot);
  // The owner's first player makes it a member.
  if (slots.size() == 1) members.push_back(owner);
}

void Game::removeUser(uint32_t owner) {
  if (const auto found = slotsByOwner.find(owner); found != slotsByOwner.end()) {
    // Slots are queued in ascending order and taken from the front. The owner's entry is erased
    // only after the loop, which reads its list.
    for (const int32_t slot : found->second) {
      freeSlots.push_back(slot);
      players.erase(slot);
    }
    slotsByOwner.erase(found);
  }
  const auto member = std::find(members.begin(), members.end(), owner);
  if (member != members.end()) members.erase(member);
}

bool Game::isMember(uint32_t userId) const { return slotsByOwner.count(userId) != 0; }

const SlotList& Game::slotsOf(uint32_t owner) const {
  // Static, so the returned reference stays valid for an owner that has no entry.
  static const SlotList kNone;
  const auto found = slotsByOwner.find(owner);
  return found == slotsByOwner.end() ? kNone : found->second;
}

bool Game::isFull() const {
  const size_t count = players.size();
  // Compared as signed numbers: a negative capacity converted to size_t would be huge and the game
  // would never be full.
  return static_cast<int64_t>(count) >= int64_t{params.maxPlayers} || count >= kMaxGamePlayers;
}

bool Game::admits(size_t newPlayers) const { return !isFull() && players.size() + newPlayers <= kMaxGamePlayers; }

Player* Game::ownPlayerAt(uint8_t slotByte, uint32_t owner) {
  constexpr int64_t kSlotsPerByte = int64_t{std::numeric_limits<uint8_t>::max()} + 1;
  // With no players this is -1 and the loop does not run. Otherwise byte 5 tries slots 5, 261, 517
  // and so on, up to the highest slot in use.
  const int64_t lastSlot = players.empty() ? -1 : int64_t{players.rbegin()->first};
  for (int64_t slot = slotByte; slot <= lastSlot; slot += kSlotsPerByte) {
    const auto found = players.find(static_cast<int32_t>(slot));
    if (found != players.end() && found->second.owner == owner) return &found->second;
  }
  return nullptr;
}
