// The game description block and the player state block: exact bytes,
// round trips, and every proper prefix read without running past its end.
#include "games/game_blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the unread part and leaves the buffer as it was. The round trip tests depend on that,
// since they compare the bytes first and then read the same buffer.
Bytes unreadBytes(const ByteBuffer& buffer) {
  const auto bytes = buffer.unread();
  return {bytes.begin(), bytes.end()};
}

// count must not exceed bytes.size(), because append is given a raw pointer and takes count bytes
// from it. A count of 0 gives an empty buffer, the shortest prefix the tests use.
ByteBuffer bufferOf(const Bytes& bytes, size_t count) {
  ByteBuffer buffer;
  buffer.append(bytes.data(), count);
  return buffer;
}

// The value a field of width bytes at offset holds when only the first
// `available` bytes of the block were there: its present bytes are its
// low-order bytes, the rest stay zero.
uint64_t expectedField(uint64_t value, size_t offset, size_t width, size_t available) {
  // No byte of the field arrived. Returning here also keeps available - offset below from wrapping
  // around, as both are unsigned.
  if (available <= offset) return 0;
  const size_t present = std::min(width, available - offset);
  // With 2 of 4 bytes present the mask is (1 << 16) - 1, so 0xffffffff becomes 0xffff. A full 8
  // bytes must skip the mask, because shifting a 64-bit value by 64 is undefined.
  return present >= 8 ? value : value & ((uint64_t{1} << (8 * present)) - 1);
}

// The -1 makes one field negative, so sign handling is covered as well. The strings differ in
// length, which would show if title and creator were swapped.
GameParams sampleParams() {
  GameParams params(4, 2, -1, "Race");
  params.creator = "bob";
  params.gameId = 0x0500000a;  // 10.0.0.5
  params.param3 = 7;
  return params;
}

TEST(GameBlocksTest, DescriptionBlockBytesAndRoundTrip) {
  ByteBuffer buffer;
  writeGameParams(buffer, sampleParams());
  // Integers travel low byte first, so gameId 0x0500000a becomes 0a 00 00 05. Each string has one
  // length byte in front and no terminator. The total is 16 + (1 + 4) + (1 + 3) + 4 = 29 bytes.
  const Bytes expected = {0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
                          0x0a, 0x00, 0x00, 0x05, 0x04, 'R',  'a',  'c',  'e',  0x03, 'b',  'o',
                          'b',  0x07, 0x00, 0x00, 0x00};
  EXPECT_EQ(unreadBytes(buffer), expected);

  GameParams read;
  readGameParams(buffer, read);
  // Nothing may be left over: the reader has to consume exactly what the writer produced.
  EXPECT_EQ(buffer.unreadSize(), 0u);
  const GameParams sample = sampleParams();
  EXPECT_EQ(read.maxPlayers, sample.maxPlayers);
  EXPECT_EQ(read.param1, sample.param1);
  EXPECT_EQ(read.param2, sample.param2);
  EXPECT_EQ(read.gameId, sample.gameId);
  EXPECT_EQ(read.title, sample.title);
  EXPECT_EQ(read.creator, sample.creator);
  EXPECT_EQ(read.param3, sample.param3);
}

TEST(GameBlocksTest, TitleOf300BytesIsWrittenWithLengthByte44) {
  // 300 does not fit the one-byte length: 300 - 256 = 44. The repeating alphabet tells the start
  // of the title from its end, since the last 44 characters begin at index 256 with 'w', not 'a'.
  std::string title(300, 't');
  for (size_t i = 0; i < title.size(); ++i) title[i] = static_cast<char>('a' + i % 26);
  GameParams params(1, 1, 0, title);
  ByteBuffer buffer;
  writeGameParams(buffer, params);
  const Bytes bytes = unreadBytes(buffer);
  // Four 32-bit fields, the title's length byte, 44 title bytes, the length byte of an empty
  // creator and param3 make 66. Writing all 300 characters after a length byte of 44 would fail
  // here, and would make a reader take title text for the creator.
  ASSERT_EQ(bytes.size(), 16u + 1 + 44 + 1 + 4);
  EXPECT_EQ(bytes[16], 44);
  EXPECT_EQ(std::string(bytes.begin() + 17, bytes.begin() + 17 + 44), title.substr(0, 44));

  GameParams read;
  readGameParams(buffer, read);
  EXPECT_EQ(read.title, title.substr(0, 44));
}

TEST(GameBlocksTest, EveryPrefixOfADescriptionBlockReadsAsFarAsItGoes) {
  const GameParams sample = sampleParams();
  ByteBuffer whole;
  writeGameParams(whole, sample);
  const Bytes bytes = unreadBytes(whole);
  // Offsets in the sample block: four 32-bit fields, "Race" at 16, "bob" at 21.
  const size_t titleAt = 16, creatorAt = 21, param3At = 25;
  // n stays below the full size; the complete block is covered by the round trip test.
  for (size_t n = 0; n < bytes.size(); ++n) {
    ByteBuffer prefix = bufferOf(bytes, n);
    GameParams read;
    readGameParams(prefix, read);
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    EXPECT_EQ(prefix.unreadSize(), 0u);
    // The casts to uint32_t keep a negative field from being sign-extended to 64 bits. For param2
    // = -1 and n = 10, two bytes are present and both sides are 0xffff.
    EXPECT_EQ(static_cast<uint32_t>(read.maxPlayers), expectedField(uint32_t(sample.maxPlayers), 0, 4, n));
    EXPECT_EQ(static_cast<uint32_t>(read.param1), expectedField(uint32_t(sample.param1), 4, 4, n));
    EXPECT_EQ(static_cast<uint32_t>(read.param2), expectedField(uint32_t(sample.param2), 8, 4, n));
    EXPECT_EQ(read.gameId, expectedField(sample.gameId, 12, 4, n));
    // One byte of what follows titleAt is the length, so n = 17 gives an empty title and n = 19
    // gives "Ra". Once n is past the title, the count exceeds 4 and substr cuts it to the whole
    // string.
    EXPECT_EQ(read.title, sample.title.substr(0, n > titleAt ? n - titleAt - 1 : 0));
    EXPECT_EQ(read.creator, sample.creator.substr(0, n > creatorAt ? n - creatorAt - 1 : 0));
    EXPECT_EQ(static_cast<uint32_t>(read.param3), expectedField(uint32_t(sample.param3), param3At, 4, n));
  }
}

// Every field a distinct byte pattern: data1 = 04 03 02 01 and so on, so
// the block reads 01 02 03 ... on the wire after flags and slot.
PlayerState sampleState(uint32_t flags) {
  // The values use each byte from 01 to 20 (hex) once, so a swapped, skipped or misordered byte
  // shows up as a break in the sequence.
  PlayerState state;
  state.flags = flags;
  state.slot = 0x03;
  state.data1 = 0x04030201;
  state.data2 = 0x0605;
  state.data3 = 0x0a090807;
  state.data4 = 0x0e0d0c0b;
  state.data5 = 0x1211100f;
  state.data6 = 0x1413;
  state.data7 = 0x1615;
  state.extra1 = 0x1817;
  state.extra2 = 0x1c1b1a19;
  state.extra3 = 0x201f1e1d;
  return state;
}

// Without extras the run ends at 0x16, the high byte of data7, giving 2 + 22 = 24 bytes. With
// extras it ends at 0x20, giving 2 + 32 = 34.
Bytes sampleStateBytes(uint8_t flags, bool extras) {
  Bytes bytes = {flags, 0x03};
  const uint8_t last = extras ? 0x20 : 0x16;
  for (uint8_t b = 0x01; b <= last; ++b) bytes.push_back(b);
  return bytes;
}

// EXPECT rather than ASSERT, so that one run reports every field that differs.
void expectSameState(const PlayerState& read, const PlayerState& expected) {
  EXPECT_EQ(read.flags, expected.flags);
  EXPECT_EQ(read.slot, expected.slot);
  EXPECT_EQ(read.data1, expected.data1);
  EXPECT_EQ(read.data2, expected.data2);
  EXPECT_EQ(read.data3, expected.data3);
  EXPECT_EQ(read.data4, expected.data4);
  EXPECT_EQ(read.data5, expected.data5);
  EXPECT_EQ(read.data6, expected.data6);
  EXPECT_EQ(read.data7, expected.data7);
  EXPECT_EQ(read.extra1, expected.extra1);
  EXPECT_EQ(read.extra2, expected.extra2);
  EXPECT_EQ(read.extra3, expected.extra3);
}

// The block is short exactly when (flags & 0x90) == 0x10. 0x1f and 0x7f show that the other low
// bits do not matter, 0x90 that bit 7 overrides bit 4, and 0x110 that bits above the low byte are
// ignored.
TEST(GameBlocksTest, PlayerStateBlockIsShortOnlyWithBit4SetAndBit7Clear) {
  struct Case {
    uint32_t flags;
    size_t bytes;
  } cases[] = {{0x00, 34}, {0x10, 24}, {0x1f, 24}, {0x7f, 24}, {0x90, 34}, {0x80, 34}, {0xef, 34}, {0x110, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    // The computed size and the size really written are checked separately, because the two must
    // agree for the same flags.
    EXPECT_EQ(playerStateBytes(c.flags), c.bytes);
    ByteBuffer buffer;
    writePlayerState(buffer, sampleState(c.flags));
    EXPECT_EQ(buffer.unreadSize(), c.bytes);
  }
}

TEST(GameBlocksTest, PlayerStateBytesAndRoundTrip) {
  struct Case {
    uint8_t flags;
    bool extras;
  } cases[] = {{0x10, false}, {0x90, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    ByteBuffer buffer;
    writePlayerState(buffer, sampleState(c.flags));
    EXPECT_EQ(unreadBytes(buffer), sampleStateBytes(c.flags, c.extras));

    // A record with old values: flags' high bits go, absent extras become 0.
    PlayerState read = sampleState(0xff00);
    // The low byte of the old flags is zero and the high byte is set, so a reader that merged
    // instead of replacing would give 0xff10 in the first case.
    readPlayerState(buffer, read);
    EXPECT_EQ(buffer.unreadSize(), 0u);
    PlayerState expected = sampleState(c.flags);
    if (!c.extras) {
      expected.extra1 = 0;
      expected.extra2 = 0;
      expected.extra3 = 0;
    }
    expectSameState(read, expected);
  }
}

TEST(GameBlocksTest, EveryPrefixOfAPlayerStateBlockReadsAsFarAsItGoes) {
  // The accessor widens every field to uint64_t, so fields of 1, 2 and 4 bytes can share one
  // comparison loop.
  struct Field {
    const char* name;
    size_t offset;
    size_t width;
    std::function<uint64_t(const PlayerState&)> value;
  };
  // Each offset is the sum of the widths before it, and the last field ends at 30 + 4 = 34, the
  // size of a long block.
  const std::vector<Field> fields = {
      {"flags", 0, 1, [](const PlayerState& s) { return s.flags; }},
      {"slot", 1, 1, [](const PlayerState& s) { return s.slot; }},
      {"data1", 2, 4, [](const PlayerState& s) { return s.data1; }},
      {"data2", 6, 2, [](const PlayerState& s) { return s.data2; }},
      {"data3", 8, 4, [](const PlayerState& s) { return s.data3; }},
      {"data4", 12, 4, [](const PlayerState& s) { return s.data4; }},
      {"data5", 16, 4, [](const PlayerState& s) { return s.data5; }},
      {"data6", 20, 2, [](const PlayerState& s) { return s.data6; }},
      {"data7", 22, 2, [](const PlayerState& s) { return s.data7; }},
      {"extra1", 24, 2, [](const PlayerState& s) { return s.extra1; }},
      {"extra2", 26, 4, [](const PlayerState& s) { return s.extra2; }},
      {"extra3", 30, 4, [](const PlayerState& s) { return s.extra3; }},
  };
  // Bit 7 is set, so the block is long and the extra fields are cut at every position too.
  const PlayerState sample = sampleState(0x90);
  const Bytes bytes = sampleStateBytes(0x90, true);
  for (size_t n = 0; n < bytes.size(); ++n) {
    ByteBuffer prefix = bufferOf(bytes, n);
    PlayerState read;
    readPlayerState(prefix, read);
    EXPECT_EQ(prefix.unreadSize(), 0u);
    for (const Field& field : fields) {
      // With n = 4 only the bytes 01 02 of data1 are there, so 0x0201 is expected, and every later
      // field must be 0.
      EXPECT_EQ(field.value(read), expectedField(field.value(sample), field.offset, field.width, n))
          << field.name << " from a prefix of " << n << " bytes";
    }
  }
}

}  // namespace
