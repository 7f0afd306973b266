/*
 * Checks the small helpers that other code builds on: integers written to and read from a
 * ByteBuffer, text formatting and escaping, elapsed time, and a flag that lets one thread in at a
 * time. Timer tests that need exact values move a ManualClock by hand, so they neither sleep nor
 * depend on the machine's speed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "common/busy_flag.h"
#include "common/format_text.h"
#include "common/little_endian.h"
#include "common/timer.h"
#include "support/manual_clock.h"

namespace {

TEST(LittleEndianTest, EncodesLeastSignificantByteFirst) {
  ByteBuffer buffer;
  appendLittleEndian<uint16_t>(buffer, 0x1234);
  // -2 is stored as fe ff ff ff, so index 2 holds its lowest byte and index 5 its highest.
  appendLittleEndian<int32_t>(buffer, -2);
  const auto bytes = buffer.unread();
  ASSERT_EQ(bytes.size(), 6u);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 0xfe);
  EXPECT_EQ(bytes[5], 0xff);
  uint16_t small = 0;
  int32_t negative = 0;
  readLittleEndian(buffer, small);
  readLittleEndian(buffer, negative);
  EXPECT_EQ(small, 0x1234);
  EXPECT_EQ(negative, -2);
}

TEST(LittleEndianTest, ShortFieldKeepsItsHighBytes) {
  ByteBuffer buffer;
  buffer.append("\x01\x02", 2);
  uint32_t field = 0xaabbccdd;
  // The bytes 01 02 replace the low half, ccdd, and the high half aabb stays. The second read
  // finds nothing and changes nothing.
  EXPECT_EQ(readLittleEndian(buffer, field), 2u);
  EXPECT_EQ(field, 0xaabb0201u);
  EXPECT_EQ(readLittleEndian(buffer, field), 0u);
  EXPECT_EQ(field, 0xaabb0201u);
}

TEST(FormatTextTest, FormatsWholeTextsOfAnyLength) {
  std::string text;
  const std::string name(300, 'n');
  formatText(text, "%s joined", name.c_str());
  EXPECT_EQ(text, name + " joined");
  // A null format clears the text left by the call before.
  formatText(text, nullptr);
  EXPECT_EQ(text, "");
}

TEST(FormatTextTest, EscapesControlBytesOnly) {
  EXPECT_EQ(escapeControlBytes("Bob"), "Bob");
  EXPECT_EQ(escapeControlBytes("a\nb\r\x7f"), "a\\x0ab\\x0d\\x7f");
  EXPECT_EQ(escapeControlBytes(std::string("\0\xe9", 2)), "\\x00\xe9");
}

TEST(TimerTest, CountsFromTheLastReset) {
  Timer timer;
  timer.reset();
  const int64_t first = timer.elapsed();
  EXPECT_GE(first, 0);
  EXPECT_GE(timer.elapsed(), first);
}

TEST(TimerTest, FollowsTheClockItReads) {
  ManualClock clock;
  Timer timer(clock);
  clock.advance(250);
  EXPECT_EQ(timer.elapsed(), 250);
  EXPECT_EQ(timer.reset(), clock.nowMs());
  EXPECT_EQ(timer.elapsed(), 0);
  // Thirty days are 2,592,000,000 ms, above the 32-bit signed maximum of 2,147,483,647.
  clock.advance(int64_t{30} * 24 * 60 * 60 * 1000);
  EXPECT_EQ(timer.elapsed(), int64_t{30} * 24 * 60 * 60 * 1000) << "no 32-bit wrap";

  // A timer handed another clock starts over on it.
  ManualClock other;
  other.advance(-ManualClock::kStartMs + 7);
  timer.useClock(other);
  EXPECT_EQ(timer.elapsed(), 0);
  other.advance(5);
  EXPECT_EQ(timer.elapsed(), 5);
}

TEST(TimerTest, WireTimeIsTheLow32Bits) {
  EXPECT_EQ(wireTime(5000), 5000);
  EXPECT_EQ(wireTime((int64_t{1} << 32) + 7), 7);
  // Bit 31 becomes the sign bit, so 2^31 turns negative.
  EXPECT_EQ(wireTime(int64_t{0x80000000}), INT32_MIN);
}

TEST(BusyFlagTest, ExcludesTheOtherThread) {
  BusyFlag flag;
  int64_t counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      BusyGuard guard(flag);
      // A plain read and write: without the guard, updates could be lost and the sum fall short of
      // 40000.
      counter = counter + 1;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_FALSE(flag.held());
}

}  // namespace
