// The lobby's flood limits in the main loop: each frame is charged to its
// sender's budget and its room's before it is cut, a connection whose
// sender is over budget waits without being walked, and the pass wait ends
// when the earliest held frame may go.
#include <algorithm>

#include "common/format_text.h"
#include "common/frame.h"
#include "common/ipv4.h"
#include "games/game.h"
#include "lobby/frame_cutter.h"
#include "lobby/server_manager.h"
#include "report/report_manager.h"

namespace {

// The members a relay of sender into game reaches: all but the sender and,
// in General_chat, the server's own user. O(1).
int64_t recipientsOf(const Game& game, uint32_t sender) {
  int64_t count = static_cast<int64_t>(game.members.size());
  if (game.isMember(sender)) --count;
  if (game.id == kGeneralChatId && game.isMember(kServerUserId)) --count;
  return count;
}

}  // namespace

FrameRoute ServerManager::routeOf(const User& user, uint8_t type) {
  FrameRoute route;
  route.room = user.currentGame;
  route.lineLimitBytes = floodGate_.lobbyLineLimitBytes();
  if (type == MsgChat || type == MsgPlayerState) {
    if (const Game* game = findGame(user.currentGame); game != nullptr) route.recipients = recipientsOf(*game, user.id);
  } else if (type == MsgSetName) {
    if (const Game* lobby = findGame(kGeneralChatId); lobby != nullptr) {
      route.lobbyRecipients = recipientsOf(*lobby, user.id);
    }
  }
  return route;
}

namespace {

FloodGate::Sender senderOf(const User& user, int socket, bool blockBudgets) {
  FloodGate::Sender sender{user.id, socket, std::nullopt};
  if (blockBudgets) sender.block = blockOf(user.id);
  return sender;
}

}  // namespace

bool ServerManager::admitNextFrame(User& user, int socket, const ByteBuffer& input, int64_t now, int framesLeft,
                                   size_t bytesLeft) {
  size_t size = 0;
  uint8_t type = 0;
  // Incomplete and corrupt frames are the cutter's to report.
  if (!peekFrame(input, size, type)) return true;
  if (holdForOutputTotal(socket, size)) return false;
  if (paidRun_.count > 0) {
    // The run was counted from this input, so its next frame is this one.
    if (paidRun_.type == type && paidRun_.size == size) {
      --paidRun_.count;
      return true;
    }
    dropPaidRun(user, socket);
  }
  const FrameCost cost = frameCost(type, static_cast<int64_t>(size), routeOf(user, type));
  const FloodGate::Sender sender = senderOf(user, socket, floodGate_.blockBudgets());
  const FloodGate::Admission admission = floodGate_.admit(sender, user.floodBudget, cost, now);
  if (admission.verdict == FloodGate::Verdict::Pass) {
    // Relayed frames change no route, so the equal ones behind this one
    // cost what it cost: they are charged together, up to the end of the
    // turn (the frame bound, and the byte bound that a frame is still
    // served under while the bytes before it stay below it).
    if (type != MsgChat && type != MsgPlayerState) return true;
    const auto most = std::min<int64_t>(framesLeft - 1, static_cast<int64_t>((bytesLeft - 1) / size));
    const int64_t equal = countEqualFramesAfter(input, size, type, most);
    if (equal > 0) paidRun_ = {floodGate_.admitRun(sender, user.floodBudget, cost, equal, now), size, type, cost};
    return true;
  }
  ++counters_.floodHolds;
  counters_.noteHeld(admission.budget, size);
  if (admission.verdict == FloodGate::Verdict::HeldAndWarn) {
    logClientEvent(user.id, LogCategory::Server, LogLevel::Warning,
                   "User %s is sending too fast; its frames are held back", escapeControlBytes(user.name).c_str());
  }
  return false;
}

void ServerManager::dropPaidRun(User& user, int socket) {
  if (paidRun_.count > 0) {
    floodGate_.giveBack(senderOf(user, socket, floodGate_.blockBudgets()), user.floodBudget,
                        paidRun_.cost, paidRun_.count);
  }
  paidRun_.count = 0;
}

bool ServerManager::refusedFromGeneralChat(const User& user, const char* what) {
  return refusedFromGeneralChat(user, what, static_cast<int64_t>(currentFrame.unreadSize()));
}

bool ServerManager::refusedFromGeneralChat(const User& user, const char* what, int64_t size) {
  const int64_t limit = floodGate_.lobbyLineLimitBytes();
  if (user.currentGame != kGeneralChatId || limit <= 0 || size <= limit) return false;
  logForClient(user.id, LogCategory::Server, LogLevel::Warning,
               "%s of %s<%s> refused: %lld bytes is longer than General_chat takes (%lld)", what,
               escapeControlBytes(user.name).c_str(), dottedText(user.address).c_str(), static_cast<long long>(size),
               static_cast<long long>(limit));
  return true;
}

void ServerManager::listGamesCharged(User& user) {
  // Charged at the time the request was admitted (the time of its turn),
  // so that the buckets never see the clock go back.
  floodGate_.chargeAnswer(user.floodBudget, static_cast<int64_t>(listGames(user)), user.lastFrameAt);
}

int ServerManager::passWait(bool framesPending) const { return framesPending ? 0 : kPassWait; }
