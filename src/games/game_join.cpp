// joinGame and announcePlayers: the handler of MsgJoinGame, which is also
// the tail of a create request, and the MsgPlayerInfo notices.
#include "common/format_text.h"
#include "common/ipv4.h"
#include "common/little_endian.h"
#include "games/frame_compose.h"
#include "games/game_blocks.h"
#include "games/game_lobby.h"
#include "report/report_manager.h"

namespace {

void sendBuffer(GameLobby& lobby, const User& user, uint8_t type, const ByteBuffer& buffer) {
  const auto payload = buffer.unread();
  lobby.sendToUser(user, type, payload.data(), payload.size());
}

}  // namespace

bool GameLobby::joinGame(User& user, bool afterCreate) {
  uint32_t gameId = user.id;
  if (!afterCreate) {
    skipFrameHeader(currentFrame);
    gameId = 0;
    readLittleEndian(currentFrame, gameId);
  }
  uint8_t count = 0;
  readLittleEndian(currentFrame, count);
  if (count == 0) {
    logForClient(user.id, LogCategory::Server, LogLevel::Warning, "Bad join game packet size from %s",
                 dottedText(user.address).c_str());
    return false;
  }
  // General_chat is where every user already is, not a game to join: a
  // join there would only take the user out of it.
  Game* game = gameId == kGeneralChatId ? nullptr : findGame(gameId);
  if (game == nullptr) {
    sendToUser(user, MsgJoinGame, &kStatusRefused, 1);
    logForClient(user.id, LogCategory::Server, LogLevel::Warning, "Bad game id for joining of %s",
                 dottedText(user.address).c_str());
    return false;
  }

  // A member still owns players here (its connection was lost and it came
  // back): it gets the game's state instead of new players.
  const bool reconnected = game->isMember(user.id);
  // A join that would pass kMaxGamePlayers is refused as a full game is:
  // to the client both mean there is no room for its players.
  if (!reconnected && !game->admits(count)) {
    sendToUser(user, MsgJoinGame, &kStatusRefused, 1);
    logForClient(user.id, LogCategory::Server, LogLevel::Warning, "%s is already full; %s was refused",
                 escapeControlBytes(game->name).c_str(), escapeControlBytes(user.name).c_str());
    return false;
  }

  // Only an admitted join takes the user out of the game it is in, so a
  // refused one changes nothing. A game that this finishes is another
  // record than `game`, which stays valid.
  leaveRoomBefore(user, game->id);
  if (!reconnected) {
    for (int i = 0; i < count; ++i) {
      std::string localName;
      currentFrame.readString(localName);
      game->addPlayer(user.id, user.name + ":" + localName);
    }
  }

  user.currentGame = game->id;
  user.awayGame = 0;
  // Inserting General_chat, were it missing, leaves `game` valid: map
  // insertion invalidates no element.
  findOrInsertGame(kGeneralChatId).removeUser(user.id);

  if (!afterCreate) {
    startReply(currentFrame);
    currentFrame.append(&kStatusAccepted, 1);
    writeGameParams(currentFrame, game->params);
    sendBuffer(*this, user, MsgJoinGame, currentFrame);
  }

  if (!reconnected) {
    for (const uint32_t member : game->members) announcePlayers(*game, member, user.id);
    announceToOthers(*game, user.id);
    logClientEvent(user.id, LogCategory::Server, LogLevel::Info, "%s got a new player %s",
                   escapeControlBytes(game->name).c_str(), escapeControlBytes(user.name).c_str());
    return true;
  }

  for (const auto& [slot, player] : game->players) {
    startReply(currentFrame);
    writePlayerState(currentFrame, player.state);
    sendBuffer(*this, user, MsgPlayerState, currentFrame);
  }
  sendToUser(user, MsgStartGame, nullptr, 0);
  logForClient(user.id, LogCategory::Server, LogLevel::Info, "%s got a reconected player %s back",
               escapeControlBytes(game->name).c_str(), escapeControlBytes(user.name).c_str());
  return true;
}

namespace {

// slot byte, name as a short string, own flag: one MsgPlayerInfo payload.
void composePlayerInfo(ByteBuffer& frame, const Player& player, uint8_t own) {
  startReply(frame);
  const auto slotByte = static_cast<uint8_t>(player.slot & 0xff);
  frame.append(&slotByte, 1);
  frame.appendString(player.name);
  frame.append(&own, 1);
}

}  // namespace

void GameLobby::announcePlayers(const Game& game, uint32_t ownerId, uint32_t recipientId) {
  const User* recipient = findUser(recipientId);
  if (recipient == nullptr || !recipient->connected) return;
  const uint8_t own = ownerId == recipientId ? 1 : 0;
  for (const int32_t slot : game.slotsOf(ownerId)) {
    const auto player = game.players.find(slot);
    if (player == game.players.end()) continue;  // the index is kept in step; never skipped
    composePlayerInfo(currentFrame, player->second, own);
    sendBuffer(*this, *recipient, MsgPlayerInfo, currentFrame);
  }
}

void GameLobby::announceToOthers(const Game& game, uint32_t joinerId) {
  const SlotList& slots = game.slotsOf(joinerId);
  // Each notice's end in broadcastFrame_, so that each is appended on its
  // own: an output past its cap takes no further frame, as with queueFrame.
  std::vector<size_t> ends;
  broadcastFrame_.clear();
  for (const int32_t slot : slots) {
    const auto player = game.players.find(slot);
    if (player == game.players.end()) continue;
    composePlayerInfo(currentFrame, player->second, 0);
    appendFrame(broadcastFrame_, MsgPlayerInfo, currentFrame.unread());
    ends.push_back(broadcastFrame_.size());
  }
  const std::span<const uint8_t> frames(broadcastFrame_);
  for (const uint32_t member : game.members) {
    if (member == joinerId) continue;
    const User* recipient = findUser(member);
    size_t begin = 0;
    for (const size_t end : ends) {
      forwardFrames(net_, recipient, frames.subspan(begin, end - begin));
      begin = end;
    }
  }
}
