#include "games/game.h"

#include <algorithm>
#include <limits>

void Game::addPlayer(uint32_t owner, const std::string& playerName) {
  int32_t slot = static_cast<int32_t>(players.size());
  if (!freeSlots.empty()) {
    slot = freeSlots.front();
    freeSlots.pop_front();
  }
  Player& player = players[slot];
  player = Player{};
  player.slot = slot;
  player.owner = owner;
  player.name = playerName;
  if (!isMember(owner)) members.push_back(owner);
}

void Game::removeUser(uint32_t owner) {
  for (auto it = players.begin(); it != players.end();) {
    if (it->second.owner == owner) {
      freeSlots.push_back(it->first);
      it = players.erase(it);
    } else {
      ++it;
    }
  }
  const auto member = std::find(members.begin(), members.end(), owner);
  if (member != members.end()) members.erase(member);
}

bool Game::isMember(uint32_t userId) const {
  return std::find(members.begin(), members.end(), userId) != members.end();
}

bool Game::isFull() const {
  const size_t count = players.size();
  return static_cast<int64_t>(count) >= int64_t{params.maxPlayers} || count >= kMaxGamePlayers;
}

bool Game::admits(size_t newPlayers) const { return !isFull() && players.size() + newPlayers <= kMaxGamePlayers; }

Player* Game::ownPlayerAt(uint8_t slotByte, uint32_t owner) {
  constexpr int64_t kSlotsPerByte = int64_t{std::numeric_limits<uint8_t>::max()} + 1;
  const int64_t lastSlot = players.empty() ? -1 : int64_t{players.rbegin()->first};
  for (int64_t slot = slotByte; slot <= lastSlot; slot += kSlotsPerByte) {
    const auto found = players.find(static_cast<int32_t>(slot));
    if (found != players.end() && found->second.owner == owner) return &found->second;
  }
  return nullptr;
}
