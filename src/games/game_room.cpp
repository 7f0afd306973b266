// One room at a time: the game a user is in, and what it leaves before it
// enters another.
//
// A join or a create that kept the user in its old game as well would put
// it in two rooms: it would hear both, its chat would follow whichever
// room it entered last, and once the old game ended its chat would go to
// General_chat while it still had players in the other game, whose leave
// it could then never ask for.
#include "games/game_lobby.h"

uint32_t GameLobby::roomOf(const User& user) const {
  if (user.awayGame != 0) return user.awayGame;
  if (user.currentGame == kGeneralChatId) return 0;
  const auto found = games.find(user.currentGame);
  if (found == games.end()) return 0;
  // A user that left its current game is in no room; a creator whose create
  // brought no players is still the one that finishes it.
  const bool in = user.currentGame == user.id || found->second.isMember(user.id);
  return in ? user.currentGame : 0;
}

void GameLobby::leaveRoomBefore(User& user, uint32_t gameId) {
  const uint32_t room = roomOf(user);
  if (room == 0 || room == gameId) return;
  if (room == user.id) {
    finishGame(room);
    return;
  }
  if (Game* game = findGame(room); game != nullptr) removeFromGame(*game, user.id);
}

uint32_t GameLobby::gameKeptFor(const User& user) const {
  const uint32_t room = roomOf(user);
  if (room == 0) return 0;
  // A creator whose create brought no players has none to keep.
  const auto found = games.find(room);
  return found != games.end() && found->second.isMember(user.id) ? room : 0;
}
