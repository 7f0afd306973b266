/*
 * Checks how whole frames are cut from a stream that arrives in pieces. Bytes are appended to an
 * input buffer; cutFrame either moves one frame from its front into a second buffer, or leaves the
 * input untouched and answers Incomplete or Corrupt. The first two bytes give the length of the
 * whole frame, low byte first and header included, so values below 3 are special: 0 takes what is
 * there, 1 and 2 are corrupt. holdsCompleteFrame tells beforehand whether cutFrame would have to
 * wait.
 */
#include "lobby/frame_cutter.h"

#include <gtest/gtest.h>

#include "common/frame.h"
#include "support/test_client.h"

namespace {

Bytes unreadOf(const ByteBuffer& buffer) { return {buffer.unread().begin(), buffer.unread().end()}; }

ByteBuffer bufferOf(std::span<const uint8_t> bytes) {
  ByteBuffer buffer;
  buffer.append(bytes);
  return buffer;
}

// A 10-byte frame: length 10, type 13, 7 payload bytes.
const Bytes kTenByteFrame = frameBytes(13, textBytes("abcdefg"));

// n runs from 0 to 9, which covers an empty input and a single byte, where the length itself
// cannot yet be read.
TEST(FrameCutter, EveryProperPrefixWaits) {
  for (size_t n = 0; n < kTenByteFrame.size(); ++n) {
    const Bytes prefix(kTenByteFrame.begin(), kTenByteFrame.begin() + static_cast<std::ptrdiff_t>(n));
    ByteBuffer input = bufferOf(prefix);
    ByteBuffer frame;
    uint16_t length = 0;
    EXPECT_FALSE(holdsCompleteFrame(input)) << n << " bytes";
    EXPECT_EQ(cutFrame(input, frame, length), CutResult::Incomplete) << n << " bytes";
    EXPECT_EQ(unreadOf(input), prefix) << "nothing is consumed from " << n << " bytes";
  }
}

// The second frame is 5 + 3 = 8 bytes and arrives in two halves of 4, the first of them behind a
// complete frame.
TEST(FrameCutter, SplitFrameCutsTheFirstAndKeepsTheRest) {
  const Bytes second = frameBytes(1, textBytes("hello"));
  Bytes bytes = kTenByteFrame;
  bytes.insert(bytes.end(), second.begin(), second.begin() + 4);
  ByteBuffer input = bufferOf(bytes);
  ByteBuffer frame;
  uint16_t length = 0;

  ASSERT_EQ(cutFrame(input, frame, length), CutResult::Cut);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(unreadOf(frame), kTenByteFrame);
  EXPECT_EQ(unreadOf(input), Bytes(second.begin(), second.begin() + 4));
  EXPECT_FALSE(holdsCompleteFrame(input));
  EXPECT_EQ(cutFrame(input, frame, length), CutResult::Incomplete);

  input.append(second.data() + 4, second.size() - 4);
  ASSERT_EQ(cutFrame(input, frame, length), CutResult::Cut);
  EXPECT_EQ(unreadOf(frame), second);
  EXPECT_EQ(input.unreadSize(), 0u);
}

TEST(FrameCutter, TwoFramesAreCutOneAtATime) {
  const Bytes second = frameBytes(9);
  Bytes bytes = kTenByteFrame;
  bytes.insert(bytes.end(), second.begin(), second.end());
  ByteBuffer input = bufferOf(bytes);
  ByteBuffer frame;
  uint16_t length = 0;

  ASSERT_EQ(cutFrame(input, frame, length), CutResult::Cut);
  EXPECT_EQ(unreadOf(frame), kTenByteFrame);
  EXPECT_TRUE(holdsCompleteFrame(input));
  ASSERT_EQ(cutFrame(input, frame, length), CutResult::Cut);
  EXPECT_EQ(unreadOf(frame), second);
  EXPECT_FALSE(holdsCompleteFrame(input));
}

TEST(FrameCutter, LengthZeroTakesEveryUnreadByte) {
  const Bytes bytes = {0, 0, 13, 1, 2, 3, 4};
  ByteBuffer input = bufferOf(bytes);
  ByteBuffer frame;
  // The stale bytes and the 99 are there to be replaced; if cutFrame appended to frame or left
  // length alone, the checks below would fail.
  frame.append(textBytes("left over"));
  uint16_t length = 99;

  ASSERT_EQ(cutFrame(input, frame, length), CutResult::Cut);
  EXPECT_EQ(length, 0) << "the length field as it was sent, for the log";
  EXPECT_EQ(unreadOf(frame), (Bytes{7, 0, 13, 1, 2, 3, 4})) << "the cut frame carries its real size";
  EXPECT_EQ(frame.unread()[2], 13);
  EXPECT_EQ(input.unreadSize(), 0u);
}

// A zero length would otherwise take the whole backlog; the 100 bytes beyond kMaxFrameBytes stay
// in the input.
TEST(FrameCutter, LengthZeroNeverCutsMoreThanOneFrameHolds) {
  Bytes bytes(kMaxFrameBytes + 100, 7);
  bytes[0] = 0;
  bytes[1] = 0;
  ByteBuffer input = bufferOf(bytes);
  ByteBuffer frame;
  uint16_t length = 99;
  ASSERT_EQ(cutFrame(input, frame, length), CutResult::Cut);
  EXPECT_EQ(frame.unreadSize(), kMaxFrameBytes);
  EXPECT_EQ(input.unreadSize(), 100u);
}

// Two bytes hold a length but no type, so no frame can be made of them yet.
TEST(FrameCutter, LengthZeroUnderAHeaderWaits) {
  ByteBuffer input = bufferOf(Bytes{0, 0});
  ByteBuffer frame;
  uint16_t length = 0;
  EXPECT_EQ(cutFrame(input, frame, length), CutResult::Incomplete);
  EXPECT_EQ(input.unreadSize(), 2u);
}

TEST(FrameCutter, LengthShorterThanItsHeaderIsCorrupt) {
  for (const uint8_t announced : {uint8_t{1}, uint8_t{2}}) {
    for (const Bytes& bytes : {Bytes{announced, 0, 13}, Bytes{announced, 0, 13, 5, 6, 7}}) {
      ByteBuffer input = bufferOf(bytes);
      ByteBuffer frame;
      uint16_t length = 0;
      // True although the frame is corrupt: a caller that asks first must still go on to cutFrame,
      // or the bad header would sit there unnoticed.
      EXPECT_TRUE(holdsCompleteFrame(input));
      EXPECT_EQ(cutFrame(input, frame, length), CutResult::Corrupt) << hexText(bytes);
      EXPECT_EQ(length, announced);
      EXPECT_EQ(unreadOf(input), bytes) << "a corrupt frame is not consumed";
      EXPECT_EQ(frame.unreadSize(), 0u);
    }
  }
}

}  // namespace
