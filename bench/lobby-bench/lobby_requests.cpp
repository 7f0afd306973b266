#include "lobby-bench/lobby_requests.h"

#include "common/little_endian.h"
#include "lobby-bench/frame_codec.h"

namespace lobby_bench {
namespace {

constexpr const char* kGameTitle = "bench";
constexpr const char* kLocalPlayer = "p";

// The players that end a create or a join: a count of 1 and the name.
void appendOnePlayer(ByteBuffer& payload) {
  appendLittleEndian(payload, uint8_t{1});
  payload.appendString(kLocalPlayer);
}

}  // namespace

void appendSetName(std::string_view name, ByteBuffer& out) {
  ByteBuffer payload;
  payload.appendString(name);
  appendFrame(out, MsgSetName, payload.unread());
}

void appendCreateGame(ByteBuffer& out) {
  ByteBuffer payload;
  appendLittleEndian(payload, kRoomCapacityPlayers);
  appendLittleEndian(payload, int32_t{1});   // value 1: must not be 0
  appendLittleEndian(payload, int32_t{0});   // value 2
  appendLittleEndian(payload, uint32_t{0});  // game id: the server fills it in
  payload.appendString(kGameTitle);
  payload.appendString("");                 // creator: the server fills it in
  appendLittleEndian(payload, int32_t{0});  // value 3
  appendOnePlayer(payload);
  appendFrame(out, MsgCreateGame, payload.unread());
}

void appendJoinGame(const std::array<uint8_t, 4>& gameId, ByteBuffer& out) {
  ByteBuffer payload;
  payload.append(gameId.data(), gameId.size());
  appendOnePlayer(payload);
  appendFrame(out, MsgJoinGame, payload.unread());
}

void appendDisconnect(ByteBuffer& out) { appendFrame(out, MsgDisconnect, {}); }

}  // namespace lobby_bench
