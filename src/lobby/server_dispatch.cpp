// The walk over the connection table in each pass: new users, lost
// connections, and the cutting and dispatch of one frame per connection.
#include "common/format_text.h"
#include "common/frame.h"
#include "common/ipv4.h"
#include "lobby/frame_cutter.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

void ServerManager::addNewUsers() {
  // Only client connections still open get a user: the outgoing connection
  // of a master-list exchange is erased before the exchange returns.
  for (const int socket : net_.takeAddedSockets()) {
    const Connection* connection = net_.findConnection(socket);
    if (socket == net_.listener() || connection == nullptr || connection->closed) continue;
    addNewUser(socket);
  }
}

bool ServerManager::serveConnections() {
  bool framesPending = false;
  // Only connections that received, were added or removed, or still hold a
  // frame are walked, in table order; every other one would be passed over
  // anyway. Handlers never erase records (removed ones stay, closed, until
  // the purge), and they remove no connection but the one being served.
  net_.takeActiveSockets(walk_);
  const int64_t now = timer.elapsed();
  for (const int socket : walk_) {
    if (socket == net_.listener()) continue;
    Connection* record = net_.findConnection(socket);
    if (record == nullptr) continue;
    Connection& connection = *record;
    User* user = findUser(ipv4Id(connection.address));
    if (user == nullptr) continue;
    if (connection.closed) {
      markConnectionLost(*user);
      continue;
    }
    if (!admitNextFrame(*user, socket, connection.input, now)) {
      // Only a complete frame is held: it waits for its budget, not for its
      // bytes, so the frame time limit does not run for it.
      net_.setIncompleteInput(socket, false);
      continue;
    }
    uint16_t length = 0;
    switch (cutFrame(connection.input, currentFrame, length)) {
      case CutResult::Incomplete:
        // The start of a frame that has not fully arrived runs the frame
        // time limit until it is complete.
        net_.setIncompleteInput(socket, connection.input.unreadSize() != 0);
        continue;
      case CutResult::Corrupt:
        // Such a frame cannot be delimited, so nothing after it can be
        // either: the connection goes, and its user is lost now because the
        // purge below erases the record before the next walk.
        logUnknownPacket(*user, length);
        net_.removeConnection(socket);
        markConnectionLost(*user);
        continue;
      case CutResult::Cut:
        dispatch(*user, socket, length);
        break;
    }
    if (connection.closed) continue;
    // The frame that was waiting is complete; bytes after it start a new one.
    net_.setIncompleteInput(socket, false);
    if (holdsCompleteFrame(connection.input)) {
      framesPending = true;
      net_.markActive(socket);
    } else {
      net_.setIncompleteInput(socket, connection.input.unreadSize() != 0);
      BusyGuard guard(connection.input.busy());
      connection.input.releaseIfEmpty(NetManager::kKeptBufferBytes);
    }
  }
  return framesPending;
}

void ServerManager::dispatch(User& user, int socket, uint16_t length) {
  // The handlers see the whole frame, read position at its first byte.
  switch (currentFrame.unread()[2]) {
    case MsgChat:
      relayChat(user);
      break;
    case MsgPlayerState:
      storePlayerState(user);
      break;
    case MsgCreateGame:
      createGame(user);
      break;
    case MsgJoinGame:
      joinGame(user, false);
      break;
    case MsgStartGame:
      startGame(user);
      break;
    case MsgLeaveGame:
      leaveOrFinishGame(user);
      break;
    case MsgListGames:
      listGames(user);
      break;
    case MsgSetName:
      setUserName(user);
      break;
    case MsgDisconnect:
      disconnectUser(user, socket);
      break;
    case MsgGameTime:
      echoGameTime(user);
      break;
    case MsgTimeReport:
      logTimeReport(user);
      break;
    case MsgSetGameParams:
      setGameParams(user);
      break;
    default:  // 2, 6, the server-to-client types 12 and 14, and the rest
      logUnknownPacket(user, length);
      break;
  }
}

void ServerManager::logUnknownPacket(const User& user, uint16_t length) {
  logForClient(user.id, LogCategory::Server, LogLevel::Warning, "User %s send an unknown packet with length %d",
               escapeControlBytes(user.name).c_str(), int{length});
}
