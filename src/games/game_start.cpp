// setGameParams and startGame: the two requests only a game's creator can
// make, since both look the game up by the sender's own id.
#include "common/format_text.h"
#include "common/ipv4.h"
#include "games/frame_compose.h"
#include "games/game_blocks.h"
#include "games/game_lobby.h"
#include "report/report_manager.h"

bool GameLobby::setGameParams(User& user) {
  Game* game = findGame(user.id);
  if (game == nullptr) {
    logForClient(user.id, LogCategory::Server, LogLevel::Warning,
                 "User %s, tries to set parameters for a non existing game", dottedText(user.address).c_str());
    return false;
  }
  skipFrameHeader(currentFrame);
  GameParams requested;
  readGameParams(currentFrame, requested);
  if (requested.title.empty() || requested.param1 == 0 || requested.maxPlayers == 0) {
    logForClient(user.id, LogCategory::Server, LogLevel::Error, "Bad data packet to change game parameters from %s",
                 dottedText(user.address).c_str());
    return false;
  }
  // Only the capacity and two values change; title, creator, id and
  // param3 stay as created.
  game->params.maxPlayers = requested.maxPlayers;
  game->params.param1 = requested.param1;
  game->params.param2 = requested.param2;
  logForClient(user.id, LogCategory::Server, LogLevel::Info, "Parameters of the game %s were changed",
               escapeControlBytes(game->name).c_str());
  return true;
}

void GameLobby::startGame(User& user) {
  Game* game = findGame(user.id);
  if (game == nullptr) {
    sendToUser(user, MsgStartGame, &kStatusRefused, 1);
    logForClient(user.id, LogCategory::Server, LogLevel::Error, "User %s<%s> does not have a game %s",
                 escapeControlBytes(user.name).c_str(), dottedText(user.address).c_str(), dottedText(user.id).c_str());
    return;
  }
  if (game->state == Started) {
    sendToUser(user, MsgStartGame, &kStatusRefused, 1);
    logForClient(user.id, LogCategory::Server, LogLevel::Error, "Game %s is already started by you(%s)",
                 escapeControlBytes(game->name).c_str(), escapeControlBytes(user.name).c_str());
    return;
  }
  game->state = Started;
  // The creator's frame goes to every member as received, the creator
  // included; that is the start notice.
  const auto frame = currentFrame.unread();
  for (const uint32_t member : game->members) forwardFrames(net_, findUser(member), frame);
  logClientEvent(user.id, LogCategory::Server, LogLevel::Info, "Game %s is started ",
                 escapeControlBytes(game->name).c_str());
}
