// finishGame, leaveGame and removeFromGame: how games end.
//
// finishGame() erases the record, so a caller that holds the Game by
// reference must not touch it afterwards; removeFromGame() finishes an
// emptied game as its very last step for that reason.
#include "common/format_text.h"
#include "common/ipv4.h"
#include "common/little_endian.h"
#include "games/frame_compose.h"
#include "games/game_lobby.h"
#include "report/report_manager.h"

bool GameLobby::finishGame(uint32_t gameId) {
  const auto found = games.find(gameId);
  if (found == games.end()) {
    if (const User* owner = findUser(gameId); owner != nullptr) sendToUser(*owner, MsgLeaveGame, &kStatusRefused, 1);
    logForClient(gameId, LogCategory::Server, LogLevel::Warning, "Bad game %s to be finished",
                 dottedText(gameId).c_str());
    return false;
  }
  Game& game = found->second;
  // Inserting General_chat, were it missing, leaves `found` valid.
  Game& chat = findOrInsertGame(kGeneralChatId);
  for (const auto& [slot, player] : game.players) {
    // An owner without a user record is gone: it gets no General_chat
    // player, which nobody could ever remove again.
    User* owner = findUser(player.owner);
    if (owner == nullptr) continue;
    chat.addPlayer(owner->id, owner->name);
    sendToUser(*owner, MsgLeaveGame, nullptr, 0);
    owner->currentGame = kGeneralChatId;
    owner->awayGame = 0;  // an owner away from a game is away from this one
  }
  logClientEvent(gameId, LogCategory::Server, LogLevel::Info, "Game %s finished",
                 escapeControlBytes(game.name).c_str());
  games.erase(found);
  return true;
}

bool GameLobby::leaveGame(uint32_t gameId, uint32_t userId) {
  Game* game = findGame(gameId);
  if (game == nullptr) {
    if (const User* user = findUser(userId); user != nullptr) sendToUser(*user, MsgPlayerLeft, &kStatusRefused, 1);
    logForClient(userId, LogCategory::Server, LogLevel::Warning, "Bad game %s to be finished",
                 dottedText(gameId).c_str());
    return false;
  }
  return removeFromGame(*game, userId);
}

bool GameLobby::removeFromGame(Game& game, uint32_t userId) {
  if (!game.isMember(userId)) {
    logForClient(userId, LogCategory::Server, LogLevel::Warning, "User %s was not found in the game %s",
                 dottedText(userId).c_str(), escapeControlBytes(game.name).c_str());
    return false;
  }
  // The notices go out while the players are still in the game, so the
  // leaving user gets them too. Only the user's own players are visited:
  // O(its players x members), however big the game.
  if (game.id != kGeneralChatId) {
    for (const int32_t slot : game.slotsOf(userId)) {
      startReply(leftNotice_);
      appendLittleEndian(leftNotice_, slot);
      broadcastToMembers(game, MsgPlayerLeft, leftNotice_);
    }
  }
  game.removeUser(userId);
  if (User* user = findUser(userId); user != nullptr && user->awayGame == game.id) user->awayGame = 0;
  logClientEvent(userId, LogCategory::Server, LogLevel::Info, "User %s exited game %s", dottedText(userId).c_str(),
                 escapeControlBytes(game.name).c_str());
  if (game.players.empty()) {
    const uint32_t gameId = game.id;
    finishGame(gameId);  // erases `game`
  }
  return true;
}
