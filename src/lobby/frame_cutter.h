// Cutting frames out of a connection's input.
//
// A frame starts with its 16-bit little-endian length, which counts the
// 3 header bytes, and its type byte. The cutter only looks at bytes that
// exist: with fewer than 3 unread bytes nothing can be typed yet, and a
// frame is cut only once all of it has arrived. A length field of 0 means
// "every unread byte", up to the 65 535 bytes a frame can hold, and the cut
// frame then carries its real size, since it may be relayed as it is; a
// length of 1 or 2 announces a frame shorter than its
// own header, which no sender can mean, and is reported as corrupt so that
// the caller drops the connection instead of reading past the frame.
#pragma once

#include <cstdint>

#include "common/byte_buffer.h"

enum class CutResult {
  Incomplete,  // fewer than 3 bytes, or fewer than the length announces
  Cut,         // one frame moved into the frame buffer
  Corrupt,     // the length field is 1 or 2; the input is left as it is
};

// Moves the next complete frame from input into frame (cleared first) and
// sets length to its length field as it was received. Cost: one copy of the
// frame's bytes, and no atomic operation.
// REQUIRES: no other thread can reach input or frame (the connection's input
// and the frame being dispatched are the server thread's): neither busy
// flag is taken.
CutResult cutFrame(ByteBuffer& input, ByteBuffer& frame, uint16_t& length);

// The size and type byte of the frame that cutFrame() would cut next;
// false when it would not report Cut. Reads nothing.
bool peekFrame(const ByteBuffer& input, size_t& size, uint8_t& type);

// True when cutFrame() would not report Incomplete: a frame, or a corrupt
// header, waits to be handled. Reads nothing.
bool holdsCompleteFrame(const ByteBuffer& input);

// How many complete frames, at most `most`, follow the next one (of size
// bytes, as peekFrame() gives it) in a row with its size and type byte.
// Reads the headers only: O(frames counted).
int64_t countEqualFramesAfter(const ByteBuffer& input, size_t size, uint8_t type, int64_t most);
