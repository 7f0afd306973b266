// createGame: the handler of MsgCreateGame.
#include "common/format_text.h"
#include "common/ipv4.h"
#include "common/little_endian.h"
#include "games/frame_compose.h"
#include "games/game_blocks.h"
#include "games/game_lobby.h"
#include "report/report_manager.h"

namespace {

// A description that no game may have: no title, param1 0 or no capacity.
bool badDescription(const GameParams& params) {
  return params.title.empty() || params.param1 == 0 || params.maxPlayers == 0;
}

}  // namespace

bool GameLobby::createGame(User& user) {
  // A user owns at most one game (its id is the user's): the old one ends
  // first, even when this request turns out to be bad.
  if (findGame(user.id) != nullptr) finishGame(user.id);

  skipFrameHeader(currentFrame);
  Game game;
  game.id = user.id;
  readGameParams(currentFrame, game.params);
  if (badDescription(game.params)) {
    sendToUser(user, MsgCreateGame, &kStatusRefused, 1);
    logForClient(user.id, LogCategory::Server, LogLevel::Error, "Bad data packet to create a new game from %s",
                 dottedText(user.address).c_str());
    return false;
  }

  // An accepted create takes its creator out of another's game first.
  leaveRoomBefore(user, game.id);
  game.state = Open;
  user.currentGame = game.id;
  game.params.gameId = game.id;
  game.params.creator = user.name;
  game.name = user.name + ":" + game.params.title;
  game.createdMs = timer.elapsed();
  Game& stored = findOrInsertGame(game.id);
  stored = std::move(game);
  logClientEvent(user.id, LogCategory::Server, LogLevel::Info, "New game was created %s by %s<%s>",
                 escapeControlBytes(stored.name).c_str(), escapeControlBytes(user.name).c_str(),
                 dottedText(user.address).c_str());

  // The rest of the request (the local players) is still unread in
  // currentFrame, so the acceptance is composed apart from it.
  uint8_t accepted[1 + sizeof(uint32_t)] = {kStatusAccepted};
  encodeLittleEndian(stored.id, accepted + 1);
  sendToUser(user, MsgCreateGame, accepted, sizeof accepted);

  joinGame(user, true);
  return true;
}
