// User sessions: a new connection's user, naming, goodbye, a lost
// connection, the leave request's first test and the forget step.
//
// Names are chosen by clients, so every log line carries them through
// escapeControlBytes(); the chat notices carry them as they are.
#include <algorithm>
#include <optional>
#include <string_view>

#include "common/format_text.h"
#include "common/frame.h"
#include "common/ipv4.h"
#include "games/frame_compose.h"
#include "lobby/operator_console.h"
#include "lobby/server_manager.h"

#include <optional>
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

// "<name> joined" or "<name> is gone": the name's bytes as they are (a NUL
// byte included), then the words.
void composeNotice(ByteBuffer& frame, const std::string& name, std::string_view words) {
  startReply(frame);
  frame.append(name.data(), name.size());
  frame.append(words.data(), words.size());
}

}  // namespace

void ServerManager::addNewUser(int socket) {
  const Connection* connection = net_.findConnection(socket);
  if (connection == nullptr) return;
  // A client that comes back from the same address takes its old record
  // over, nameless and in General_chat.
  User fresh;
  fresh.socket = socket;
  fresh.address = connection->address;
  fresh.id = ipv4Id(connection->address);
  fresh.currentGame = kGeneralChatId;
  fresh.connected = true;
  fresh.lostAt = 0;
  fresh.connectedAt = fresh.lastFrameAt = timer.elapsed();
  // Only a returning user can still own players there: a forgotten one
  // left every game. The look-up is O(1); the removal touches only the
  // user's own players. The game it was in keeps its players for it, to be
  // taken up by a join.
  const User* old = findUser(fresh.id);
  const bool returning = old != nullptr;
  if (returning) {
    fresh.awayGame = gameKeptFor(*old);
    fresh.floodBudget = old->floodBudget;
  }
  users.store(fresh);

  Game& chat = findOrInsertGame(kGeneralChatId);
  if (returning) chat.removeUser(fresh.id);
  chat.addPlayer(fresh.id, fresh.name);
  logClientEvent(fresh.id, LogCategory::Server, LogLevel::Info, "New user %s", dottedText(fresh.address).c_str());
}

bool ServerManager::setUserName(User& user) {
  skipFrameHeader(currentFrame);
  uint8_t length = 0;
  currentFrame.read(&length, 1);
  std::string name;
  if (length != 0) currentFrame.readText(name, length);

  // Any other record carrying the name, connected or not, takes it; the
  // user's own record counts among the carriers when it has the name already.
  const size_t carriers = users.countNamed(name) - (user.name == name ? 1 : 0);
  if (carriers != 0) {
    sendToUser(user, MsgSetName, &kStatusRefused, 1);
    users.setName(user, {});
    return false;
  }
  users.setName(user, std::move(name));

  sendToUser(user, MsgSetName, &kStatusAccepted, 1);
  // A named client may stay quiet for as long as it likes.
  net_.confirmConnection(user.socket);
  logClientEvent(user.id, LogCategory::Server, LogLevel::Info, "User %s set name <%s>", dottedText(user.id).c_str(),
                 escapeControlBytes(user.name).c_str());
  // The notice goes to General_chat whatever game the user is in; those of
  // the names that follow in this walk go with it (see serveConnections()).
  composeNotice(currentFrame, user.name, " joined");
  gatherNotice(findOrInsertGame(kGeneralChatId), MsgChat, currentFrame);
  admin_->greet(user);
  return true;
}

void ServerManager::disconnectUser(User& user, int socket) {
  net_.removeConnection(socket);
  // lostAt 0: no reconnect is waited for; the forget step of this pass
  // removes the user.
  user.connected = false;
  user.lostAt = 0;
  absentUsers_.insert(user.id);
  forgetDue_ = true;
  logClientEvent(user.id, LogCategory::Server, LogLevel::Info, "User %s disconnected",
                 escapeControlBytes(user.name).c_str());
}

void ServerManager::markConnectionLost(User& user) {
  user.connected = false;
  // lostAt 0 means "said goodbye"; a loss in the first millisecond of the
  // run must still wait for its reconnect.
  user.lostAt = std::max<int64_t>(timer.elapsed(), 1);
  absentUsers_.insert(user.id);
  armForget(user.lostAt + kReconnectGraceMs + 1);
  logClientEvent(user.id, LogCategory::Server, LogLevel::Info, "User %s<%s> lost connection",
                 escapeControlBytes(user.name).c_str(), dottedText(user.address).c_str());
}

void ServerManager::leaveOrFinishGame(User& user) {
  if (user.id == user.currentGame) {
    finishGame(user.id);
  } else if (user.currentGame == kGeneralChatId) {
    logForClient(user.id, LogCategory::Server, LogLevel::Warning,
                 "User %s tries to remove itself from the general chat", escapeControlBytes(user.name).c_str());
  } else {
    leaveGame(user.currentGame, user.id);
  }
}

void ServerManager::leaveOtherGames(User& user) {
  // A user has players in its current game, in General_chat and in its
  // away game at most (the lobby's checker holds this).
  if (user.currentGame != kGeneralChatId) {
    if (Game* chat = findGame(kGeneralChatId); chat != nullptr && chat->isMember(user.id)) removeFromGame(*chat, user.id);
  }
  if (user.awayGame == 0) return;
  if (Game* away = findGame(user.awayGame); away != nullptr) removeFromGame(*away, user.id);
}

void ServerManager::armForget(int64_t atMs) {
  if (forgetTimer_ != 0) return;
  forgetTimer_ = net_.loop().runAt(loopTimeOf(atMs), [this] {
    forgetTimer_ = 0;
    forgetDue_ = true;
  });
}

void ServerManager::forgetUsers(int64_t now) {
  forgetDue_ = false;
  if (forgetTimer_ != 0) net_.loop().cancel(forgetTimer_);
  forgetTimer_ = 0;
  // The loss that runs out first among those kept, for the timer.
  std::optional<int64_t> nextLostAt;
  // leaveGame() and the notices change no user's connection, so the set
  // only shrinks here, and only at the entry being looked at.
  for (auto at = absentUsers_.begin(); at != absentUsers_.end();) {
    const auto record = users.find(*at);
    if (record == users.end() || record->second.connected) {
      at = absentUsers_.erase(at);  // forgotten already, or back again
      continue;
    }
    User& user = record->second;
    const bool gone = user.lostAt == 0 || user.lostAt + kReconnectGraceMs < now;
    if (!gone) {
      if (!nextLostAt || user.lostAt < *nextLostAt) nextLostAt = user.lostAt;
      ++at;
      continue;
    }
    at = absentUsers_.erase(at);
    forget(user);
  }
  if (nextLostAt) armForget(*nextLostAt + kReconnectGraceMs + 1);
}

void ServerManager::forgetNow(User& user) {
  user.connected = false;
  user.lostAt = 0;
  absentUsers_.erase(user.id);
  forget(user);
}

void ServerManager::forget(User& user) {
  leaveGame(user.currentGame, user.id);
  leaveOtherGames(user);
  composeNotice(currentFrame, user.name, " is gone");
  broadcastToMembers(findOrInsertGame(kGeneralChatId), MsgChat, currentFrame);
  logClientEvent(user.id, LogCategory::Server, LogLevel::Info, "User %s was forgotten",
                 escapeControlBytes(user.name).c_str());
  floodGate_.forget(user.id);
  users.erase(user.id);
}
