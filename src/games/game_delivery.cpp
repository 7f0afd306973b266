// Delivery of frames to one user and to a game's members.
//
// Members are looked up with find, never find-or-insert: an id without a
// user record is a user that is not connected, and inserting a record for
// it would make the next forget step announce a nameless user as gone.
//
// A fan-out reaches each member's connection through the game's delivery
// hint, one index look-up in the network manager, instead of the user
// record and then the connection. A hint names one connection by its
// serial, taken from the member's record while it was connected; while
// that connection is open it is the member's: a user's connection stays
// its own until it closes (the lobby marks the user lost or gone then,
// and a returning user comes back on a new connection). A stale hint
// costs the two look-ups once and is mended.
#include <optional>

#include "common/format_text.h"
#include "common/ipv4.h"
#include "games/frame_compose.h"
#include "games/game_lobby.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

// The connection hint names, while it is still open and still the one
// hint was taken from; else null. A few loads and compares, inline, as
// every delivered frame starts with it.
inline Connection* hintedConnection(NetManager& net, const DeliveryHint& hint, uint32_t member) {
  if (hint.serial == 0 || hint.member != member) return nullptr;
  Connection* record = net.findConnection(hint.socket);
  return record != nullptr && !record->closed && record->serial == hint.serial ? record : nullptr;
}

// The open connection of member through its user record, or null when the
// member is absent, not connected, or its connection is missing or closed;
// remembered in hint when there is one.
Connection* mendHint(NetManager& net, const UserTable& users, DeliveryHint& hint, uint32_t member) {
  const User* user = users.lookup(member);
  if (user == nullptr || !user->connected) return nullptr;
  Connection* record = net.findConnection(user->socket);
  if (record == nullptr || record->closed) return nullptr;
  hint = {user->socket, member, record->serial};
  return record;
}

// The open connection of game.members[index], or null (see mendHint()).
// REQUIRES: game.deliveryHints has one entry per member.
inline Connection* memberConnection(NetManager& net, const UserTable& users, const Game& game, size_t index) {
  DeliveryHint& hint = game.deliveryHints[index];
  const uint32_t member = game.members[index];
  Connection* record = hintedConnection(net, hint, member);
  return record != nullptr ? record : mendHint(net, users, hint, member);
}

// Members' records are scattered over the heap, and a room of thousands
// does not fit the caches: each delivery would wait for its record to come
// from memory. Asking for the record of the member this far ahead lets
// those waits overlap. A game's records stay in the caches, where the
// asking would only cost.
constexpr size_t kPrefetchAhead = 8;
constexpr size_t kPrefetchFromMembers = 256;

inline bool worthPrefetching(const Game& game) { return game.members.size() > kPrefetchFromMembers; }

inline void prefetchMember(NetManager& net, const Game& game, size_t index) {
  if (index >= game.members.size()) return;
  const DeliveryHint& hint = game.deliveryHints[index];
  if (hint.serial == 0) return;
  if (const Connection* record = net.findConnection(hint.socket); record != nullptr) {
    __builtin_prefetch(&record->output);
  }
}

// One hint per member. Members join at the end, so the hints of those
// before them still hold; entries that a leave shifted name another member
// and are mended on first use.
void fitHints(const Game& game) {
  if (game.deliveryHints.size() != game.members.size()) game.deliveryHints.resize(game.members.size());
}

// Bytes of NetManager::kShareFromBytes or more, for more than two members,
// are stored once and shared (see NetManager::shareOutput()): one copy
// instead of one per member, and a piece of 24 bytes in each member's
// output.
constexpr size_t kShareFromMembers = 3;

// Calls deliver(record) for the open connection of every member of game,
// in members order, but the one whose id is skipped (when given). Cost:
// each member's connection found through its hint.
template <class Deliver>
void forEachMemberConnection(NetManager& net, const UserTable& users, const Game& game,
                             std::optional<uint32_t> skipped, Deliver deliver) {
  fitHints(game);
  const bool prefetch = worthPrefetching(game);
  for (size_t index = 0; index < game.members.size(); ++index) {
    if (prefetch) prefetchMember(net, game, index + kPrefetchAhead);
    if (skipped && game.members[index] == *skipped) continue;
    if (Connection* record = memberConnection(net, users, game, index); record != nullptr) deliver(*record);
  }
}

// Appends bytes (frames of them) to the output of every connected member
// of game but the skipped one: a copy each, or one shared block for all.
void deliverToMembers(NetManager& net, const UserTable& users, const Game& game, std::span<const uint8_t> bytes,
                      std::optional<uint32_t> skipped, uint32_t frames = 1) {
  if (bytes.size() < NetManager::kShareFromBytes || game.members.size() < kShareFromMembers) {
    forEachMemberConnection(net, users, game, skipped,
                            [&](Connection& record) { net.appendOutput(record, bytes, frames); });
    return;
  }
  SharedBlock& block = net.shareOutput(bytes);
  forEachMemberConnection(net, users, game, skipped,
                          [&](Connection& record) { net.appendShared(record, block, frames); });
  net.dropShared(block);
}

}  // namespace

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
    logClientEvent(user.id, LogCategory::Server, LogLevel::Warning,
                   "Frame of type %u for %s<%s> dropped: payload of %zu bytes is longer than %zu",
                   unsigned{type}, escapeControlBytes(user.name).c_str(), dottedText(user.address).c_str(), length,
                   kMaxPayloadBytes);
    return;
  }
  net_.queueFrame(user.socket, type, payload, static_cast<int>(length));
}

void GameLobby::broadcastToMembers(const Game& game, uint8_t type, const ByteBuffer& buffer) {
  endNotices();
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
  deliverToMembers(net_, users, game, broadcastFrame_, std::nullopt);
}

void GameLobby::gatherNotice(const Game& game, uint8_t type, const ByteBuffer& buffer) {
  const auto payload = buffer.unread();
  // broadcastToMembers() ends the notices, drops it and logs each member
  // it was meant for.
  if (payload.size() > kMaxPayloadBytes) {
    broadcastToMembers(game, type, buffer);
    return;
  }
  if (net_.runOpen() && (noticeGame_ != game.id || net_.runBytes() >= kMaxNoticeRunBytes)) endNotices();
  if (!net_.runOpen()) {
    flushRelays();
    net_.openRun();
    noticeGame_ = game.id;
    forEachMemberConnection(net_, users, game, std::nullopt, [&](Connection& record) { net_.addRunRecipient(record); });
  }
  broadcastFrame_.clear();
  appendFrame(broadcastFrame_, type, payload);
  net_.appendToRun(broadcastFrame_);
}

void GameLobby::endNotices() { net_.closeRun(); }

void GameLobby::relayLater(const Game& game, uint32_t senderId, const ByteBuffer& buffer) {
  relayLater(game, senderId, buffer.unread(), 1);
}

void GameLobby::relayLater(const Game& game, uint32_t senderId, std::span<const uint8_t> frames, uint32_t count) {
  if (game.members.empty()) return;
  if (relayFrames_ != 0 && (relayGame_ != game.id || relaySender_ != senderId)) flushRelays();
  relayRun_.insert(relayRun_.end(), frames.begin(), frames.end());
  relayGame_ = game.id;
  relaySender_ = senderId;
  relayFrames_ += count;
}

void GameLobby::flushRelays() {
  if (relayFrames_ == 0) return;
  endNotices();
  // Nothing that erases games runs while frames are gathered.
  if (const Game* game = findGame(relayGame_); game != nullptr) {
    deliverToMembers(net_, users, *game, relayRun_, relaySender_, relayFrames_);
  }
  relayRun_.clear();
  relayFrames_ = 0;
}
