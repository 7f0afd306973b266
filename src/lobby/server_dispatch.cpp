// The walk over the connection table in each pass: new users, lost
// connections, and each connection's turn, in which a bounded number of its
// frames are cut and dispatched in their order.
#include "common/format_text.h"
#include "common/frame.h"
#include "common/ipv4.h"
#include "common/little_endian.h"
#include "lobby/frame_cutter.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

// Whether a frame of this type is the user doing something, which keeps
// its slot on a full server (SlotReclaim::setIdleSlotMs): every request the
// lobby serves, the clock exchange of a game included. Not a name: a user
// that only names itself, again and again, holds a slot for nothing; nor
// a frame of an unknown type, which does nothing.
bool keepsTheSlot(uint8_t type) {
  switch (type) {
    case MsgChat:
    case MsgPlayerState:
    case MsgCreateGame:
    case MsgJoinGame:
    case MsgStartGame:
    case MsgLeaveGame:
    case MsgListGames:
    case MsgGameTime:
    case MsgTimeReport:
    case MsgSetGameParams:
      return true;
    default:
      return false;
  }
}

}  // namespace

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
  int turns = 0;
  for (const int socket : walk_) {
    if (socket == net_.listener()) continue;
    // While a crowd connects, the listen queue is emptied between turns
    // too: the newcomers' names, and the notices they cause, are served by
    // the next pass.
    if (++turns % kTurnsBetweenAccepts == 0) net_.acceptMore();
    Connection* record = net_.findConnection(socket);
    if (record == nullptr) continue;
    User* user = findUser(ipv4Id(record->address));
    if (user == nullptr) continue;
    if (record->closed) {
      markConnectionLost(*user);
      continue;
    }
    if (serveTurn(*user, socket, *record, now)) {
      framesPending = true;
      net_.markActive(socket);
    }
  }
  // The notices of the names served go before anything after the walk.
  endNotices();
  return framesPending;
}

bool ServerManager::serveTurn(User& user, int socket, Connection& connection, int64_t now) {
  // Looked up anew each turn: games may have gone since the last one.
  turnGame_ = nullptr;
  const bool framesLeft = serveFrames(user, socket, connection, now);
  // Frames charged ahead that the turn did not serve are charged anew when
  // they come up.
  dropPaidRun(user, socket);
  flushRelays();
  // The input total counts what the turn consumed.
  if (!connection.closed) net_.countInput(connection);
  return framesLeft;
}

bool ServerManager::serveFrames(User& user, int socket, Connection& connection, int64_t now) {
  size_t servedBytes = 0;
  // Activity is noted at the pass's time, so once a turn is enough.
  bool acted = false;
  // Counts frames of type handled in this turn; their activity keeps the
  // slot once a turn.
  const auto noteServed = [&](uint8_t type, int frames, size_t bytes) {
    servedBytes += bytes;
    heldFrames_ += frames;
    user.lastFrameAt = now;
    if (!acted && keepsTheSlot(type)) {
      acted = true;
      net_.noteActivity(socket);
    }
  };
  for (int served = 0; served < kMaxFramesPerTurn && servedBytes < kMaxTurnBytes; ++served) {
    // The budget is asked before each frame: one that it cannot pay ends
    // the turn, and the frames behind it wait with it.
    if (!admitNextFrame(user, socket, connection.input, now, kMaxFramesPerTurn - served, kMaxTurnBytes - servedBytes)) {
      // Only a complete frame is held: it waits for its budget, not for its
      // bytes, so the frame time limit does not run for it.
      net_.setIncompleteInput(socket, false);
      return false;
    }
    // Chat lines paid for together are served together.
    if (const int run = serveChatRun(user, connection.input); run > 0) {
      noteServed(MsgChat, run, static_cast<size_t>(run) * paidRun_.size);
      served += run - 1;
      net_.setIncompleteInput(socket, false);
      continue;
    }
    uint16_t length = 0;
    switch (cutFrame(connection.input, currentFrame, length)) {
      case CutResult::Incomplete:
        // The start of a frame that has not fully arrived runs the frame
        // time limit until it is complete.
        net_.setIncompleteInput(socket, connection.input.unreadSize() != 0);
        if (served > 0) connection.input.releaseIfEmpty(NetManager::kKeptBufferBytes);
        return false;
      case CutResult::Corrupt:
        // Such a frame cannot be delimited, so nothing after it can be
        // either: the connection goes, and its user is lost now because the
        // purge below erases the record before the next walk. The frames
        // before it were served, and their relays leave first.
        flushRelays();
        logUnknownPacket(user, length);
        net_.removeConnection(socket);
        markConnectionLost(user);
        return false;
      case CutResult::Cut:
        noteServed(currentFrame.unread()[2], 1, currentFrame.unreadSize());
        dispatch(user, socket, length);
        break;
    }
    // A handler that closed the connection (a goodbye) ends its turn.
    if (connection.closed) return false;
    // The frame that was waiting is complete; bytes after it start a new one.
    net_.setIncompleteInput(socket, false);
  }
  // The turn is used up. A frame still complete waits for the next pass;
  // what is left otherwise is at most the start of one.
  if (holdsCompleteFrame(connection.input)) return true;
  net_.setIncompleteInput(socket, connection.input.unreadSize() != 0);
  connection.input.releaseIfEmpty(NetManager::kKeptBufferBytes);
  return false;
}

int ServerManager::serveChatRun(User& user, ByteBuffer& input) {
  if (paidRun_.count == 0 || paidRun_.type != MsgChat) return 0;
  const auto unread = input.unread();
  // A line cut by a length field of 0 is relayed with its real size:
  // that one goes through the cutter.
  if (decodeLittleEndian<uint16_t>(unread.data()) != paidRun_.size) return 0;
  if (refusedFromGeneralChat(user, "Chat line", static_cast<int64_t>(paidRun_.size))) return 0;
  const auto run = static_cast<int>(paidRun_.count + 1);
  const size_t bytes = static_cast<size_t>(run) * paidRun_.size;
  paidRun_.count = 0;
  startHandling(MsgChat, static_cast<uint64_t>(run));
  relayChat(user, unread.first(bytes), static_cast<uint32_t>(run));
  input.skip(bytes);
  return run;
}

void ServerManager::startHandling(uint8_t type, uint64_t frames) {
  counters_.framesByType[type] += frames;
  if (type != MsgChat && type != MsgPlayerState) {
    flushRelays();
    // Its handler may move the user or end a game.
    turnGame_ = nullptr;
  }
  // Names keep the notices of a crowd gathered: no other frame may change
  // General_chat's members, or deliver, while they wait.
  if (type != MsgSetName && net_.runOpen()) endNotices();
}

void ServerManager::dispatch(User& user, int socket, uint16_t length) {
  // The handlers see the whole frame, read position at its first byte.
  const uint8_t type = currentFrame.unread()[2];
  startHandling(type, 1);
  switch (type) {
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
      listGamesCharged(user);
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
