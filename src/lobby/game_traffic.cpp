// In-game traffic: chat and player states forwarded to the other members of
// the sender's game, and the two game-time messages.
//
// Each handler takes the sender's game with find-or-insert, so a user whose
// game has just been finished still has a (default, empty) game to talk to.
#include "common/format_text.h"
#include "common/frame.h"
#include "common/little_endian.h"
#include "common/timer.h"
#include "games/frame_compose.h"
#include "games/game_blocks.h"
#include "lobby/server_manager.h"
#include "report/report_manager.h"

void ServerManager::relayChat(User& user) {
  relayToOthers(findOrInsertGame(user.currentGame), user.id, currentFrame);
}

void ServerManager::storePlayerState(User& user) {
  Game& game = findOrInsertGame(user.currentGame);
  // The first block names the slot, the second is stored there. The frame
  // itself stays untouched in currentFrame for the relay.
  workBuffer_ = currentFrame;
  skipFrameHeader(workBuffer_);
  readPlayerState(workBuffer_, scratchState_);
  // Only a player that exists keeps a state: a slot the game does not have
  // would otherwise become a player nobody owns, which keeps its game from
  // ever emptying and may later be overwritten by a real player.
  const auto player = game.players.find(scratchState_.slot);
  if (player != game.players.end()) readPlayerState(workBuffer_, player->second.state);
  relayToOthers(game, user.id, currentFrame);
}

void ServerManager::echoGameTime(User& user) {
  const Game& game = findOrInsertGame(user.currentGame);
  appendLittleEndian(currentFrame, wireTime(timer.elapsed() - game.createdMs));
  // The answer's length is its real size: a request cut by a length field
  // of 0 may be longer than that field says, and one whose 4 more bytes do
  // not fit 16 bits cannot be sent at all.
  const size_t size = currentFrame.unreadSize();
  if (size > kMaxFrameBytes) {
    logMessage(LogCategory::Server, LogLevel::Warning,
               "Game time answer for %s dropped: %zu bytes is longer than %zu",
               escapeControlBytes(user.name).c_str(), size, kMaxFrameBytes);
    return;
  }
  uint8_t length[2];
  encodeLittleEndian(static_cast<uint16_t>(size), length);
  currentFrame.overwrite(0, length, sizeof length);
  if (user.connected) sendBufferTo(user.socket, currentFrame);
}

void ServerManager::logTimeReport(User& user) {
  const Game& game = findOrInsertGame(user.currentGame);
  const int64_t real = timer.elapsed() - game.createdMs;
  skipFrameHeader(currentFrame);
  int32_t received = 0;
  readLittleEndian(currentFrame, received);
  logMessage(LogCategory::Server, LogLevel::Info, "User %s, Real %lld, Rec %d, Dif(real-rec) %lld",
             escapeControlBytes(user.name).c_str(), static_cast<long long>(real), received,
             static_cast<long long>(real - received));
}
