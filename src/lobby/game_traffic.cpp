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
#include "common/ipv4.h"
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

// Whether slotByte is the slot of a player of another owner than sender.
// REQUIRES: a created game, whose slots fit one byte.
bool namesAnotherMember(const Game& game, uint8_t slotByte, uint32_t sender) {
  const auto found = game.players.find(slotByte);
  return found != game.players.end() && found->second.owner != sender;
}

}  // namespace

Game* ServerManager::relayGameOf(const User& user) {
  if (turnGame_ == nullptr || turnGameId_ != user.currentGame) {
    turnGame_ = findGame(user.currentGame);
    turnGameId_ = user.currentGame;
  }
  return turnGame_;
}

void ServerManager::relayChat(User& user) {
  if (refusedFromGeneralChat(user, "Chat line")) return;
  relayChat(user, currentFrame.unread(), 1);
}

void ServerManager::relayChat(const User& user, std::span<const uint8_t> lines, uint32_t count) {
  if (const Game* game = relayGameOf(user); game != nullptr) relayLater(*game, user.id, lines, count);
}

void ServerManager::storePlayerState(User& user) {
  Game* found = relayGameOf(user);
  if (found == nullptr) return;  // nobody to store for or relay to
  if (refusedFromGeneralChat(user, "Player state")) return;
  Game& game = *found;
  // The first block names the slot, the second is stored there. The frame
  // itself stays untouched in currentFrame for the relay. The work buffer
  // is the server thread's alone, read without its busy flag.
  workBuffer_ = currentFrame;
  workBuffer_.skip(kFrameHeaderBytes);
  readPlayerState(workBuffer_, scratchState_);
  // A member speaks for its own players only: a state is stored only into
  // one of the sender's players. In a created game a state naming another
  // member's player (in either block: the stored block's slot is replayed
  // with it) would overwrite that member's stored state, which is replayed
  // to it when it comes back, and would reach the others as that member's:
  // such a frame is neither stored nor relayed. A slot without a player
  // stores nothing (it would make a player nobody owns) and is relayed as
  // ever. General_chat stores only the sender's own states too, but relays
  // every one as it always did: its slots are never told to clients,
  // nothing stored there is ever replayed, and clients in the lobby cannot
  // know which slot to name.
  Player* player = game.ownPlayerAt(scratchState_.slot, user.id);
  PlayerState stored = player != nullptr ? player->state : PlayerState{};
  const bool storedHasSlot = workBuffer_.unreadSize() >= 2;  // flags byte, then slot byte
  readPlayerState(workBuffer_, stored);
  if (game.id != kGeneralChatId) {
    const bool firstForeign = player == nullptr && namesAnotherMember(game, scratchState_.slot, user.id);
    const bool storedForeign = storedHasSlot && namesAnotherMember(game, stored.slot, user.id);
    if (firstForeign || storedForeign) {
      logForClient(user.id, LogCategory::Server, LogLevel::Warning,
                   "Player state of %s<%s> for slot %d of %s refused: the slot is not its own",
                   escapeControlBytes(user.name).c_str(), dottedText(user.address).c_str(),
                   int{firstForeign ? scratchState_.slot : stored.slot}, escapeControlBytes(game.name).c_str());
      return;
    }
  }
  if (player != nullptr) player->state = stored;
  relayLater(game, user.id, currentFrame);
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
