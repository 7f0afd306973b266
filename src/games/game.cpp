#include "games/game.h"

#include <algorithm>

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
