#include "games/game_lobby.h"

#include <cstdarg>

#include "common/format_text.h"
#include "games/frame_compose.h"
#include "games/game_blocks.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

GameLobby::GameLobby(NetManager& net) : clientLines(net.clientLog()), net_(net) {}

User& GameLobby::findOrInsertUser(uint32_t id) {
  const auto [it, inserted] = users.try_emplace(id);
  if (inserted) it->second.id = id;
  return it->second;
}

Game* GameLobby::findGame(uint32_t id) {
  const auto it = games.find(id);
  return it == games.end() ? nullptr : &it->second;
}

Game& GameLobby::findOrInsertGame(uint32_t id) { return games[id]; }

void GameLobby::logForClient(uint32_t address, LogCategory category, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  clientLines.logV(ClientLine::Repeatable, address, category, level, format, arguments);
  va_end(arguments);
}

void GameLobby::logClientEvent(uint32_t address, LogCategory category, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  clientLines.logV(ClientLine::Event, address, category, level, format, arguments);
  va_end(arguments);
}

void GameLobby::makeGeneralChat() {
  Game chat;
  chat.id = kGeneralChatId;
  chat.name = kGeneralChatName;
  chat.state = BuiltIn;
  chat.addPlayer(kServerUserId, kGeneralChatName);
  // Replaces whatever game was stored under this id, players included.
  games[kGeneralChatId] = std::move(chat);
  logMessage(LogCategory::Server, LogLevel::Info, "New game was created %s", kGeneralChatName);
}

size_t GameLobby::listGames(User& user) {
  size_t sent = 0;
  for (const auto& [id, game] : games) {
    if (id == kGeneralChatId || game.state == Started || game.isFull()) continue;
    startReply(currentFrame);
    writeGameParams(currentFrame, game.params);
    const auto reply = currentFrame.unread();
    sendToUser(user, MsgListGames, reply.data(), reply.size());
    sent += kFrameHeaderBytes + reply.size();
  }
  return sent;
}
