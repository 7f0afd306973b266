/*
 * decodeFrame picks a decoder by message type, and that decoder returns its report through line,
 * refusal or malformed. Requests that can be refused test for the lone refusal byte first, since
 * it would otherwise fail their size checks or be taken for success. Payloads with strings or
 * blocks are copied into a ByteBuffer and read from there, with the lengths checked before or
 * after the read. No state is kept between frames.
 */
#include "lobby-cli/frame_decoder.h"

#include <algorithm>
#include <cstdio>

#include "common/byte_buffer.h"
#include "common/format_text.h"
#include "common/frame.h"
#include "common/ipv4.h"
#include "common/little_endian.h"
#include "games/game.h"
#include "games/game_blocks.h"
#include "lobby-cli/hex_bytes.h"

namespace lobby_cli {
namespace {

// The payload must be exactly one byte, so a longer one that merely begins with the same status
// does not match.
bool isStatus(std::span<const uint8_t> payload, uint8_t status) {
  return payload.size() == 1 && payload[0] == status;
}

// An empty payload gets no hex part: create: malformed payload (0 bytes).
FrameReport malformed(const char* label, std::span<const uint8_t> payload) {
  FrameReport report;
  report.wellFormed = false;
  report.text = std::string(label) + ": malformed payload (" + std::to_string(payload.size()) + " bytes";
  if (!payload.empty()) report.text += ": " + hexText(payload);
  report.text += ")";
  return report;
}

// wellFormed stays true because a refusal is a valid answer. The same word becomes the label and
// the refused field, so it must be one of the names FrameReport lists.
FrameReport refusal(const char* request) {
  FrameReport report;
  report.text = std::string(request) + ": refused";
  report.refused = request;
  return report;
}

FrameReport line(std::string text) {
  FrameReport report;
  report.text = std::move(text);
  return report;
}

// Reading uses up a ByteBuffer, so the decoders work on a copy and still have the whole payload to
// show if it turns out malformed.
ByteBuffer bufferOf(std::span<const uint8_t> payload) {
  ByteBuffer buffer;
  buffer.append(payload);
  return buffer;
}

std::string quoted(const std::string& text) {
  std::string result(1, '"');
  result += escapeControlBytes(text);
  result += '"';
  return result;
}

// The game description block at the buffer's read position. False when the
// payload ends inside it: then re-encoding what was read does not give back
// the bytes that were there.
bool describeGame(ByteBuffer& buffer, std::string& text) {
  const auto before = buffer.unread();
  // Reading moves the buffer's position, so the bytes are copied beforehand for the comparison
  // below.
  const Bytes original(before.begin(), before.end());
  GameParams params;
  readGameParams(buffer, params);
  ByteBuffer encoded;
  writeGameParams(encoded, params);
  const auto again = encoded.unread();
  // Bytes after the block are allowed: only as many as the re-encoded block has are compared, and
  // the rest stay in the buffer for moreBytes. The size test comes first because std::equal would
  // otherwise run past the end of original.
  if (again.size() > original.size() || !std::equal(again.begin(), again.end(), original.begin())) return false;
  text = quoted(params.title) + " by " + quoted(params.creator) + ", id " + dottedText(params.gameId) +
         ", up to " + std::to_string(params.maxPlayers) + " players, values " + std::to_string(params.param1) +
         " " + std::to_string(params.param2) + " " + std::to_string(params.param3);
  return true;
}

// Call it after describeGame, which uses up the block; before that the block itself would count as
// extra bytes.
std::string moreBytes(const ByteBuffer& buffer) {
  if (buffer.unreadSize() == 0) return "";
  return " (and " + std::to_string(buffer.unreadSize()) + " more bytes: " + hexText(buffer.unread()) + ")";
}

std::string stateFields(const PlayerState& state) {
  // The mask limits the value to two hex digits, so 0x, the digits and the final zero take 5 of
  // the 8 bytes.
  char flags[8];
  std::snprintf(flags, sizeof flags, "0x%02x", static_cast<unsigned>(state.flags & 0xffu));
  std::string text = "slot=" + std::to_string(state.slot) + " flags=" + flags;
  const auto field = [&text](const char* name, uint64_t value) {
    text += std::string(" ") + name + "=" + std::to_string(value);
  };
  field("data1", state.data1);
  field("data2", state.data2);
  field("data3", state.data3);
  field("data4", state.data4);
  field("data5", state.data5);
  field("data6", state.data6);
  field("data7", state.data7);
  // Without extras in the flags these fields did not travel, so printing them would show values
  // the server never sent.
  if (hasExtras(state.flags)) {
    field("extra1", state.extra1);
    field("extra2", state.extra2);
    field("extra3", state.extra3);
  }
  return text;
}

FrameReport decodeChat(std::span<const uint8_t> payload) {
  return line("chat: " + escapeControlBytes(std::string(payload.begin(), payload.end())));
}

FrameReport decodePlayerState(std::span<const uint8_t> payload) {
  // An empty payload would skip the loop and print a label without any state.
  if (payload.empty()) return malformed("player state", payload);
  ByteBuffer buffer = bufferOf(payload);
  std::string text = "player state:";
  const char* separator = " ";
  while (buffer.unreadSize() > 0) {
    const size_t before = buffer.unreadSize();
    PlayerState state;
    readPlayerState(buffer, state);
    // The flags just read tell how long the block should be. Using up fewer bytes means the
    // payload ended inside it, and the whole frame is then reported as malformed, including blocks
    // that were read before.
    if (before - buffer.unreadSize() < playerStateBytes(state.flags)) return malformed("player state", payload);
    text += separator + stateFields(state);
    separator = " | ";
  }
  return line(text);
}

FrameReport decodeCreate(std::span<const uint8_t> payload) {
  if (isStatus(payload, kStatusRefused)) return refusal("create");
  // One status byte and a four-byte game id make 5, so the read from offset 1 stays inside the
  // payload.
  if (payload.size() != 5 || payload[0] != kStatusAccepted) return malformed("create", payload);
  return line("create: accepted, game " + dottedText(decodeLittleEndian<uint32_t>(payload.data() + 1)));
}

FrameReport decodeJoin(std::span<const uint8_t> payload) {
  if (isStatus(payload, kStatusRefused)) return refusal("join");
  if (payload.empty() || payload[0] != kStatusAccepted) return malformed("join", payload);
  // The status byte is dropped so that the game block starts the buffer. An empty payload has
  // already returned above.
  ByteBuffer buffer = bufferOf(payload.subspan(1));
  std::string game;
  if (!describeGame(buffer, game)) return malformed("join", payload);
  return line("join: accepted, game " + game + moreBytes(buffer));
}

// Any payload other than the lone refusal byte counts as a start, and its bytes are shown instead
// of being called malformed.
FrameReport decodeStart(std::span<const uint8_t> payload) {
  if (isStatus(payload, kStatusRefused)) return refusal("start");
  std::string text = "start: the game has started";
  if (!payload.empty()) text += " (payload " + hexText(payload) + ")";
  return line(text);
}

// Acceptance is an empty payload here; unlike the answer to name, it has no accepted byte.
FrameReport decodeLeave(std::span<const uint8_t> payload) {
  if (isStatus(payload, kStatusRefused)) return refusal("leave");
  if (!payload.empty()) return malformed("leave", payload);
  return line("leave: the game is over, back in General_chat");
}

FrameReport decodeListEntry(std::span<const uint8_t> payload) {
  ByteBuffer buffer = bufferOf(payload);
  std::string game;
  if (payload.empty() || !describeGame(buffer, game)) return malformed("game", payload);
  return line("game: " + game + moreBytes(buffer));
}

FrameReport decodeSetName(std::span<const uint8_t> payload) {
  if (isStatus(payload, kStatusRefused)) return refusal("name");
  if (!isStatus(payload, kStatusAccepted)) return malformed("name", payload);
  return line("name: accepted");
}

FrameReport decodePlayerLeft(std::span<const uint8_t> payload) {
  // A leave for a game that no longer exists is refused with this type.
  if (isStatus(payload, kStatusRefused)) return refusal("leave");
  // A refusal has 1 byte and a slot number 4, so the length alone tells the two meanings apart.
  if (payload.size() != 4) return malformed("player left", payload);
  return line("player left: slot " + std::to_string(decodeLittleEndian<int32_t>(payload.data())));
}

FrameReport decodeGameTime(std::span<const uint8_t> payload) {
  if (payload.size() < 4) return malformed("time", payload);
  // The time is in the last four bytes, and whatever stands before it is the echo. With 6 bytes,
  // echoed is 2 and the time is read from offset 2.
  const size_t echoed = payload.size() - 4;
  std::string text = "time: " + std::to_string(decodeLittleEndian<int32_t>(payload.data() + echoed)) + " ms";
  if (echoed > 0) text += " (after the echoed bytes " + hexText(payload.first(echoed)) + ")";
  return line(text);
}

FrameReport decodePlayerInfo(std::span<const uint8_t> payload) {
  // slot (1 byte), name (short string), own flag (1 byte)
  if (payload.size() < 3 || payload.size() != size_t{payload[1]} + 3) return malformed("player", payload);
  // The check above ties the total to the name's length byte: a name of 3 bytes needs exactly 6.
  // The three reads below therefore find all their bytes.
  ByteBuffer buffer = bufferOf(payload);
  uint8_t slot = 0;
  std::string name;
  uint8_t own = 0;
  readLittleEndian(buffer, slot);
  buffer.readString(name);
  readLittleEndian(buffer, own);
  // A flag other than 0 or 1 is shown as a number and does not make the frame malformed.
  std::string whose = own == 1 ? "yours" : own == 0 ? "another user's" : "own flag " + std::to_string(own);
  return line("player: slot " + std::to_string(slot) + " " + quoted(name) + ", " + whose);
}

}  // namespace

FrameReport decodeFrame(uint8_t type, std::span<const uint8_t> payload) {
  switch (type) {
    case MsgChat:
      return decodeChat(payload);
    case MsgPlayerState:
      return decodePlayerState(payload);
    case MsgCreateGame:
      return decodeCreate(payload);
    case MsgJoinGame:
      return decodeJoin(payload);
    case MsgStartGame:
      return decodeStart(payload);
    case MsgLeaveGame:
      return decodeLeave(payload);
    case MsgListGames:
      return decodeListEntry(payload);
    case MsgSetName:
      return decodeSetName(payload);
    case MsgPlayerLeft:
      return decodePlayerLeft(payload);
    case MsgGameTime:
      return decodeGameTime(payload);
    case MsgPlayerInfo:
      return decodePlayerInfo(payload);
    default: {
      FrameReport report = line("frame of type " + std::to_string(type) + ", which the server does not send (" +
                                std::to_string(payload.size()) + " bytes" +
                                (payload.empty() ? "" : ": " + hexText(payload)) + ")");
      // The bytes are still shown, but an unknown type counts as not well formed.
      report.wellFormed = false;
      return report;
    }
  }
}

}  // namespace lobby_cli
