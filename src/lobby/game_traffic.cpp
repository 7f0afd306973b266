// In-game traffic: chat and player states forwarded to the other members of
// the sender's game, and the two game-time messages.
//
// Each handler works on the sender's current game. A user whose game was
// finished while it was no longer a player there (leaving does not change
// currentGame) talks to an empty game: its frames reach nobody and its game
// time counts from 0. Nothing is inserted for it: a record made under the
// finished game's id would be that id's user's game to its start and
// parameter requests, and once given parameters it would be listed and
// joined as a game that nobody created, its players in no room at all.
#include "common/format_text.h"
#include "common/frame.h"
#include "common/little_endian.h"
#include "common/timer.h"
#include "games/frame_compose.h"
#include "games/game_blocks.h"
#include "lobby/server_manager.h"
#include "report/report_manager.h"

namespace {

// The game of currentGame, or an empty one when it is gone.
const Game& currentGameOf(GameLobby& lobby, const User& user) {
  static const Game kNoGame;
  const Game* game = lobby.findGame(user.currentGame);
  return game != nullptr ? *game : kNoGame;
}

}  // namespace

void ServerManager::relayChat(User& user) { relayToOthers(currentGameOf(*this, user), user.id, currentFrame); }

void ServerManager::storePlayerState(User& user) {
  Game* found = findGame(user.currentGame);
  if (found == nullptr) return;  // nobody to store for or relay to
  Game& game = *found;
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
  const Game& game = currentGameOf(*this, user);
  appendLittleEndian(currentFrame, wireTime(timer.elapsed() - game.createdMs));
  // The answer's length is its real size: a request cut by a length field
  // of 0 may be longer than that field says, and one whose 4 more bytes do
  // not fit 16 bits cannot be sent at all.
  const size_t size = currentFrame.unreadSize();
  if (size > kMaxFrameBytes) {
    logForClient(user.id, LogCategory::Server, LogLevel::Warning,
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
  const Game& game = currentGameOf(*this, user);
  const int64_t real = timer.elapsed() - game.createdMs;
  skipFrameHeader(currentFrame);
  int32_t received = 0;
  readLittleEndian(currentFrame, received);
  logForClient(user.id, LogCategory::Server, LogLevel::Info, "User %s, Real %lld, Rec %d, Dif(real-rec) %lld",
               escapeControlBytes(user.name).c_str(), static_cast<long long>(real), received,
               static_cast<long long>(real - received));
}
