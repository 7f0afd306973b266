// Delivery of frames to one user and to a game's members.
//
// Members are looked up with find, never find-or-insert: an id without a
// user record is a user that is not connected, and inserting a record for
// it would make the next forget step announce a nameless user as gone.
#include "common/format_text.h"
#include "common/ipv4.h"
#include "games/frame_compose.h"
#include "games/game_lobby.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

bool forwardFrames(NetManager& net, const User* user, std::span<const uint8_t> frames) {
  if (user == nullptr || !user->connected) return false;
  // appendOutput() skips a missing or closed connection and watches the
  // socket for writing.
  return net.appendOutput(user->socket, frames);
}

void GameLobby::sendToUser(const User& user, uint8_t type, const void* payload, size_t length) {
  if (!user.connected) return;
  if (length > kMaxPayloadBytes) {
    // The 16-bit length field cannot describe it; a wrapped length would
    // desynchronise the client's stream.
    logMessage(LogCategory::Server, LogLevel::Warning,
               "Frame of type %u for %s<%s> dropped: payload of %zu bytes is longer than %zu",
               unsigned{type}, escapeControlBytes(user.name).c_str(), dottedText(user.address).c_str(), length,
               kMaxPayloadBytes);
    return;
  }
  net_.queueFrame(user.socket, type, payload, static_cast<int>(length));
}

void GameLobby::broadcastToMembers(const Game& game, uint8_t type, const ByteBuffer& buffer) {
  const auto payload = buffer.unread();
  if (payload.size() > kMaxPayloadBytes) {
    // sendToUser() drops it and logs each member it was meant for.
    for (const uint32_t id : game.members) {
      if (const User* member = findUser(id); member != nullptr) sendToUser(*member, type, payload.data(), payload.size());
    }
    return;
  }
  // The frame is composed once; each member's output gets its bytes.
  broadcastFrame_.clear();
  appendFrame(broadcastFrame_, type, payload);
  for (const uint32_t id : game.members) forwardFrames(net_, findUser(id), broadcastFrame_);
}

void GameLobby::relayToOthers(const Game& game, uint32_t senderId, const ByteBuffer& buffer) {
  const auto frames = buffer.unread();
  for (const uint32_t id : game.members) {
    if (id != senderId) forwardFrames(net_, findUser(id), frames);
  }
}
