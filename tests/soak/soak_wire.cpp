/*
 * Builds request frames and tagged payloads, and reads answers back by the same field order and
 * offsets. taggedChat and taggedState put the sender at fixed places where chatTag and stateTag
 * find it, and the remaining bytes follow from the arguments alone. The length of a state block
 * follows from its flags, a rule that stateBlock and storedBlock must share. The
 * optional-returning readers check lengths themselves, whereas readInt32 and storedBlock rely on
 * their callers for that.
 */
#include "soak/soak_wire.h"

#include "common/frame.h"

namespace {

// A filler byte that depends on all three, so a shifted or mixed-up
// payload does not compare equal.
uint8_t fill(uint32_t a, uint32_t b, size_t i) {
  // i * 7 repeats in the low byte every 256 positions; the i >> 8 part tells those stretches
  // apart. With a = 1 and b = 0, position 7 gives 180 and position 263 gives 181.
  return static_cast<uint8_t>((a * 131u + b * 31u + static_cast<uint32_t>(i) * 7u) ^ (i >> 8));
}

// The fixed fields take 24 bytes and the extras 10 more, which makes the 34 of a long block.
// stateTag depends on slot being at byte 1 and half at bytes 6 and 7.
void stateBlock(Payload& payload, uint8_t flags, uint8_t slot, uint32_t word, uint16_t half) {
  payload.u8(flags).u8(slot).u32(word).u16(half).u32(word ^ 0x5a5a5a5au).u32(word + 3).u32(word * 7u);
  payload.u16(static_cast<uint16_t>(half + 1)).u16(static_cast<uint16_t>(half ^ 0xffffu));
  const bool extras = (flags & 0x10u) == 0 || (flags & 0x80u) != 0;
  if (extras) payload.u16(static_cast<uint16_t>(word)).u32(word + 11).u32(~word);
}

}  // namespace

// Flags of zero have bit 4 clear, so the block must have the long size.
Bytes zeroStateBlock() { return Bytes(kLongStateBytes, 0); }

Bytes nameFrame(const std::string& name) { return frameBytes(MsgSetName, Payload().str(name).bytes()); }

Bytes createFrame(int32_t maxPlayers, int32_t param1, int32_t param2, const std::string& title, int32_t param3,
                  const std::vector<std::string>& localPlayers) {
  Payload payload;
  // The zero word and the empty text stand where parseDescription reads gameId and creator.
  payload.i32(maxPlayers).i32(param1).i32(param2).u32(0).str(title).str("").i32(param3);
  // The count is a single byte, so it matches the names only up to 255 of them.
  payload.u8(static_cast<uint8_t>(localPlayers.size()));
  for (const auto& name : localPlayers) payload.str(name);
  return frameBytes(MsgCreateGame, payload.bytes());
}

Bytes joinFrame(uint32_t gameId, const std::vector<std::string>& localPlayers) {
  Payload payload;
  payload.u32(gameId).u8(static_cast<uint8_t>(localPlayers.size()));
  for (const auto& name : localPlayers) payload.str(name);
  return frameBytes(MsgJoinGame, payload.bytes());
}

Bytes paramsFrame(int32_t maxPlayers, int32_t param1, int32_t param2, const std::string& title, int32_t param3) {
  return frameBytes(MsgSetGameParams,
                    Payload().i32(maxPlayers).i32(param1).i32(param2).u32(0).str(title).str("").i32(param3).bytes());
}

Bytes gameTimeFrame(const Bytes& tag) { return frameBytes(MsgGameTime, tag); }

Bytes timeReportFrame(int32_t clientTime) { return frameBytes(MsgTimeReport, Payload().i32(clientTime).bytes()); }

Bytes taggedChat(uint16_t sender, uint32_t seq, size_t size) {
  Payload payload;
  payload.u8('C').u16(sender).u32(seq);
  Bytes bytes = payload.bytes();
  // Filling starts at position 7, after the tag; a size below that still yields the whole tag.
  for (size_t i = bytes.size(); i < size; ++i) bytes.push_back(fill(sender, seq, i));
  return bytes;
}

std::optional<std::pair<uint16_t, uint32_t>> chatTag(const Bytes& payload) {
  if (payload.size() < kChatTagBytes || payload[0] != 'C') return std::nullopt;
  // The low byte comes first: 2C 01 is 300.
  const uint16_t sender = static_cast<uint16_t>(payload[1] | payload[2] << 8);
  const auto seq = static_cast<uint32_t>(readInt32(payload, 3));
  return std::make_pair(sender, seq);
}

Bytes taggedState(uint16_t sender, uint32_t seq, uint8_t slot) {
  // Short and long blocks alternate in both places, as the sequence goes.
  const uint8_t firstFlags = (seq & 1u) != 0 ? 0x10 : 0x01;
  // Four sequence numbers cover all pairs of lengths: 0 gives long and long (68 bytes), 1 short
  // and long (58), 2 long and short (58), 3 short and short (48).
  const uint8_t secondFlags = (seq & 2u) != 0 ? 0x13 : 0x92;
  Payload payload;
  stateBlock(payload, firstFlags, slot, seq, sender);
  // Mixing the sender into the word makes the stored blocks of two senders differ even at the same
  // seq and slot.
  stateBlock(payload, secondFlags, slot, seq * 2654435761u + sender, static_cast<uint16_t>(seq));
  return payload.bytes();
}

std::optional<std::pair<uint16_t, uint8_t>> stateTag(const Bytes& payload) {
  if (payload.size() < 8) return std::nullopt;
  return std::make_pair(static_cast<uint16_t>(payload[6] | payload[7] << 8), payload[1]);
}

Bytes storedBlock(const Bytes& statePayload) {
  const uint8_t flags = statePayload[0];
  // This is the reverse of the extras test in stateBlock: flags 0x10 start the second block at
  // byte 24, 0x01 at byte 34. The payload must hold at least the whole first block.
  const size_t first = (flags & 0x10u) != 0 && (flags & 0x80u) == 0 ? kShortStateBytes : kLongStateBytes;
  return Bytes(statePayload.begin() + static_cast<std::ptrdiff_t>(first), statePayload.end());
}

int32_t readInt32(const Bytes& payload, size_t offset) {
  uint32_t value = 0;
  // Assembled unsigned, low byte first, and converted at the end: FE FF FF FF gives -2. The caller
  // must make sure that four bytes exist from offset on.
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{payload[offset + i]} << (8 * i);
  return static_cast<int32_t>(value);
}

std::optional<Description> parseDescription(const Bytes& payload, size_t offset) {
  size_t at = offset;
  auto word = [&](int32_t& out) {
    if (at + 4 > payload.size()) return false;
    out = readInt32(payload, at);
    at += 4;
    return true;
  };
  auto text = [&](std::string& out) {
    // The first test guards the read of the length byte, the second the text that it announces.
    if (at >= payload.size() || at + 1 + payload[at] > payload.size()) return false;
    out.assign(payload.begin() + static_cast<std::ptrdiff_t>(at + 1),
               payload.begin() + static_cast<std::ptrdiff_t>(at + 1 + payload[at]));
    at += 1 + payload[at];
    return true;
  };
  Description d;
  int32_t id = 0;
  // The || chain fixes the reading order and stops at the first field that does not fit. The last
  // test rejects left-over bytes, so the block must end the payload.
  if (!word(d.maxPlayers) || !word(d.param1) || !word(d.param2) || !word(id) || !text(d.title) ||
      !text(d.creator) || !word(d.param3) || at != payload.size()) {
    return std::nullopt;
  }
  d.gameId = static_cast<uint32_t>(id);
  return d;
}

std::optional<PlayerInfo> parsePlayerInfo(const Bytes& payload) {
  // Slot, name length and own flag make up the 3 fixed bytes: a name of 5 needs exactly 8.
  if (payload.size() < 3 || payload.size() != size_t{3} + payload[1]) return std::nullopt;
  PlayerInfo info;
  info.slot = payload[0];
  info.name.assign(payload.begin() + 2, payload.begin() + 2 + payload[1]);
  info.own = payload.back() == 1;
  return info;
}
