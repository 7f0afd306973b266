/*
 * Converts game descriptions and player states to and from their little-endian byte layout. Each
 * writer and its reader go through the fields in the same order, which is the layout itself, so a
 * change to one must be made in the other. A player state comes in two lengths, and its flags
 * byte, which goes first, decides between them through hasExtras().
 */
#include "games/game_blocks.h"

#include "common/little_endian.h"

namespace {

constexpr uint32_t kFlagsNoExtrasBit = 1u << 4;
constexpr uint32_t kFlagsForceExtrasBit = 1u << 7;

}  // namespace

void writeGameParams(ByteBuffer& buffer, const GameParams& params) {
  appendLittleEndian(buffer, params.maxPlayers);
  appendLittleEndian(buffer, params.param1);
  appendLittleEndian(buffer, params.param2);
  appendLittleEndian(buffer, params.gameId);
  buffer.appendString(params.title);
  buffer.appendString(params.creator);
  appendLittleEndian(buffer, params.param3);
}

void readGameParams(ByteBuffer& buffer, GameParams& params) {
  readLittleEndian(buffer, params.maxPlayers);
  readLittleEndian(buffer, params.param1);
  readLittleEndian(buffer, params.param2);
  readLittleEndian(buffer, params.gameId);
  buffer.readString(params.title);
  buffer.readString(params.creator);
  readLittleEndian(buffer, params.param3);
}

// The force bit wins over the no-extras bit: flags 0x00 and 0x90 have extras, 0x10 alone has none.
// Writer, reader and playerStateBytes() all ask here, which keeps the length and the content in
// agreement.
bool hasExtras(uint32_t flags) {
  return (flags & kFlagsNoExtrasBit) == 0 || (flags & kFlagsForceExtrasBit) != 0;
}

size_t playerStateBytes(uint32_t flags) {
  return hasExtras(flags) ? kLongPlayerStateBytes : kShortPlayerStateBytes;
}

void writePlayerState(ByteBuffer& buffer, const PlayerState& state) {
  // Only the low byte is sent, but it includes both bits that hasExtras() tests, so the reader
  // reaches the same decision as the writer.
  appendLittleEndian(buffer, static_cast<uint8_t>(state.flags & 0xffu));
  appendLittleEndian(buffer, state.slot);
  appendLittleEndian(buffer, state.data1);
  appendLittleEndian(buffer, state.data2);
  appendLittleEndian(buffer, state.data3);
  appendLittleEndian(buffer, state.data4);
  appendLittleEndian(buffer, state.data5);
  appendLittleEndian(buffer, state.data6);
  appendLittleEndian(buffer, state.data7);
  if (!hasExtras(state.flags)) return;
  appendLittleEndian(buffer, state.extra1);
  appendLittleEndian(buffer, state.extra2);
  appendLittleEndian(buffer, state.extra3);
}

void readPlayerState(ByteBuffer& buffer, PlayerState& state) {
  // Read into a single byte first because the field in the state is 32 bits wide; the assignment
  // then clears its upper bits.
  uint8_t flags = 0;
  readLittleEndianUnshared(buffer, flags);
  state.flags = flags;
  readLittleEndianUnshared(buffer, state.slot);
  readLittleEndianUnshared(buffer, state.data1);
  readLittleEndianUnshared(buffer, state.data2);
  readLittleEndianUnshared(buffer, state.data3);
  readLittleEndianUnshared(buffer, state.data4);
  readLittleEndianUnshared(buffer, state.data5);
  readLittleEndianUnshared(buffer, state.data6);
  readLittleEndianUnshared(buffer, state.data7);
  if (hasExtras(state.flags)) {
    readLittleEndianUnshared(buffer, state.extra1);
    readLittleEndianUnshared(buffer, state.extra2);
    readLittleEndianUnshared(buffer, state.extra3);
  } else {
    // A short block carries no extras, so they are zeroed; a state object used before would
    // otherwise keep those of an earlier long block.
    state.extra1 = 0;
    state.extra2 = 0;
    state.extra3 = 0;
  }
}
