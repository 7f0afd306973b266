/*
 * Checks a byte queue that takes new bytes at its end and hands them out from a read position. A
 * test usually fills one through bufferOf(), consumes part of it, then compares the rest through
 * unreadText(), which consumes nothing. Two sizes are kept apart: size() includes consumed bytes
 * that are still stored, while unreadSize() counts only those still to be read. The last two tests
 * watch capacity() to fix when storage is kept and when it is given back.
 */
#include "common/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

ByteBuffer bufferOf(std::string_view bytes) {
  ByteBuffer buffer;
  buffer.append(bytes.data(), bytes.size());
  return buffer;
}

// The length is passed along with the pointer, so zero bytes in the buffer do not cut the text
// short.
std::string unreadText(const ByteBuffer& buffer) {
  auto bytes = buffer.unread();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(ByteBufferTest, ShortReadKeepsTheRestOfTheDestinationAndEmpties) {
  ByteBuffer buffer = bufferOf("ab");
  char destination[4] = {'w', 'x', 'y', 'z'};
  // Four bytes are asked for and two exist: the result is 2, and 'y' and 'z' stay in the
  // destination. Taking the last byte also resets the read position and size to 0.
  EXPECT_EQ(buffer.read(destination, 4), 2u);
  EXPECT_EQ(std::string(destination, 4), "abyz");
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.readPos(), 0u);
}

TEST(ByteBufferTest, DrainingEmptiesAndTheNextAppendStartsAtZero) {
  ByteBuffer buffer = bufferOf("hello");
  const size_t capacity = buffer.capacity();
  char destination[5];
  buffer.read(destination, 5);
  EXPECT_EQ(buffer.size(), 0u);
  // Draining resets the positions but keeps the storage for the next append.
  EXPECT_EQ(buffer.capacity(), capacity);
  buffer.append("x", 1);
  EXPECT_EQ(buffer.readPos(), 0u);
  EXPECT_EQ(unreadText(buffer), "x");
}

TEST(ByteBufferTest, ConsumptionRuleOfSkip) {
  struct Case {
    size_t count;
    // A count of 0 means everything, not nothing, and a count past the end stops there: skip(0),
    // skip(5) and skip(9) each empty the five bytes.
    std::string left;
  } cases[] = {{0, ""}, {2, "cde"}, {5, ""}, {9, ""}};
  for (const auto& c : cases) {
    ByteBuffer buffer = bufferOf("abcde");
    buffer.skip(c.count);
    EXPECT_EQ(unreadText(buffer), c.left) << "skip " << c.count;
    if (c.left.empty()) {
      EXPECT_EQ(buffer.size(), 0u);
    }
  }
}

TEST(ByteBufferTest, ConsumedBytesStayUntilTheyDominate) {
  ByteBuffer buffer = bufferOf("abcde");
  buffer.skip(2);
  EXPECT_EQ(buffer.readPos(), 2u) << "small buffers are not compacted";
  EXPECT_EQ(buffer.size(), 5u);
}

TEST(ByteBufferTest, PartialFramePendingForeverStaysBounded) {
  // A connection whose input always ends in a few bytes of a split frame.
  ByteBuffer buffer;
  // These 7 bytes keep the buffer from ever being empty, so the reset on draining cannot bound it.
  // Without compaction, size() would reach 10,000,007 after the loop.
  buffer.append("1234567", 7);
  const std::vector<uint8_t> chunk(1000, 0x41);
  for (int i = 0; i < 10000; ++i) {
    buffer.append(chunk);
    buffer.skip(chunk.size());
  }
  EXPECT_EQ(buffer.unreadSize(), 7u);
  EXPECT_LT(buffer.size(), 3 * ByteBuffer::kCompactThresholdBytes);
}

TEST(ByteBufferTest, CompactionKeepsUnreadBytesInOrder) {
  ByteBuffer buffer;
  std::string all;
  for (int i = 0; i < 20000; ++i) all += static_cast<char>('a' + i % 26);
  buffer.append(all.data(), all.size());
  std::string taken;
  std::string piece;
  while (buffer.unreadSize() > 0) {
    // Each call replaces the text in piece. The last one asks for 777 bytes but gets the 575 that
    // remain after 25 full pieces.
    buffer.readText(piece, 777);
    taken += piece;
  }
  EXPECT_EQ(taken, all);
}

TEST(ByteBufferTest, ShortStrings) {
  // The first byte is the length. When it promises more than is there, the string takes what
  // exists: 10 promised and 4 present gives "abcd". An empty buffer still clears the old text.
  struct Case {
    std::string bytes;
    std::string text;
    size_t left;
  } cases[] = {
      {std::string("\0rest", 5), "", 4},
      {"\x0a" "abcd", "abcd", 0},
      {"\x03" "abcd", "abc", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    ByteBuffer buffer = bufferOf(c.bytes);
    std::string text = "old";
    buffer.readString(text);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(buffer.unreadSize(), c.left);
  }
}

TEST(ByteBufferTest, AppendStringCutsToLengthModulo256) {
  ByteBuffer buffer;
  buffer.appendString(std::string(300, 'n'));
  // 300 modulo 256 is 44, so one length byte and 44 characters are stored.
  ASSERT_EQ(buffer.size(), 45u);
  EXPECT_EQ(buffer.unread()[0], 44);
  ByteBuffer small;
  small.appendString("Bob");
  EXPECT_EQ(unreadText(small), "\x03" "Bob");
}

TEST(ByteBufferTest, ReadTextKeepsEveryByteValue) {
  ByteBuffer buffer = bufferOf(std::string("a\0\xff", 3));
  std::string text;
  // As with skip(), a count of 0 takes all unread bytes.
  EXPECT_EQ(buffer.readText(text, 0), 3u);
  EXPECT_EQ(text, std::string("a\0\xff", 3));
}

TEST(ByteBufferTest, CopyTakesBytesAndPositionNotTheFlag) {
  ByteBuffer source = bufferOf("abcdef");
  source.skip(2);
  // The flag is held during the assignment, so a copy that waited for it would hang here.
  source.busy().acquire();
  ByteBuffer copy;
  copy = source;
  EXPECT_FALSE(copy.busy().held());
  EXPECT_EQ(copy.readPos(), 2u);
  EXPECT_EQ(unreadText(copy), "cdef");
  source.busy().release();
}

// The unshared forms run under a flag the caller holds (append() or read()
// would wait for ever there) and follow the rules of the flagged ones.
TEST(ByteBufferTest, UnsharedFormsNeitherTakeNorFreeTheFlag) {
  ByteBuffer buffer;
  BusyGuard guard(buffer.busy());
  buffer.appendUnshared("abc", 3);
  char destination[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(buffer.readUnshared(destination, 1), 1u);
  // Asks for 3 with 2 left, so the last destination byte keeps its 'z'.
  EXPECT_EQ(buffer.readUnshared(destination + 1, 3), 2u);
  EXPECT_EQ(std::string(destination, 4), "abcz");
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.busy().held());
}

TEST(ByteBufferTest, OverwriteIsRelativeToTheReadPosition) {
  ByteBuffer buffer = bufferOf("xxabcd");
  buffer.skip(2);
  // Offset 1 counts from the read position 2, so the write lands on stored bytes 3 and 4, the
  // "bc".
  buffer.overwrite(1, "ZZ", 2);
  EXPECT_EQ(unreadText(buffer), "aZZd");
}

}  // namespace

TEST(ByteBufferTest, ReleaseIfEmptyGivesBackOnlyLargeStorageOfAnEmptyBuffer) {
  constexpr size_t kKept = ByteBuffer::kFirstStorageBytes;
  const std::string burst(3 * kKept, 'x');
  ByteBuffer buffer;
  buffer.append(burst.data(), burst.size());
  EXPECT_FALSE(buffer.releaseIfEmpty(kKept)) << "unread bytes are kept";
  // Empties the buffer but leaves its large storage in place, which the next call can then give
  // back.
  buffer.skip(0);
  EXPECT_TRUE(buffer.releaseIfEmpty(kKept));
  EXPECT_EQ(buffer.capacity(), 0u);

  // Refilled with a small frame, it takes its first storage in one step.
  buffer.append("abc", 3);
  EXPECT_EQ(buffer.capacity(), kKept);
  buffer.skip(0);
  // Capacity equal to the limit does not count as large.
  EXPECT_FALSE(buffer.releaseIfEmpty(kKept));
  EXPECT_EQ(buffer.capacity(), kKept);
  buffer.append("de", 2);
  EXPECT_EQ(buffer.unreadSize(), 2u);
}

TEST(ByteBufferTest, ShrinkToUnreadGivesBackStorageOfADrainingBuffer) {
  constexpr size_t kKept = 4096;
  std::string burst(64 * 1024, 'x');
  burst.replace(burst.size() - 5, 5, "tail!");
  ByteBuffer buffer;
  buffer.append(burst.data(), burst.size());
  const size_t grown = buffer.capacity();
  buffer.skip(burst.size() / 2);
  EXPECT_FALSE(buffer.shrinkToUnread(kKept)) << "half unread is not sparse";
  EXPECT_EQ(buffer.capacity(), grown);

  // Skips 32,668 more bytes of the 65,536, leaving 95 'x' and the five bytes of "tail!".
  buffer.skip(burst.size() / 2 - 100);
  ASSERT_EQ(buffer.unreadSize(), 100u);
  EXPECT_TRUE(buffer.shrinkToUnread(kKept));
  EXPECT_EQ(buffer.capacity(), kKept) << "never below the kept size";
  EXPECT_EQ(buffer.readPos(), 0u);
  EXPECT_EQ(unreadText(buffer), burst.substr(burst.size() - 100));
  buffer.append("more", 4);
  EXPECT_EQ(unreadText(buffer).substr(95), "tail!more");

  // Storage within keptBytes stays, however little is unread.
  EXPECT_FALSE(buffer.shrinkToUnread(kKept));
}
