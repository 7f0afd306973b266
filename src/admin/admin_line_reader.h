// AdminLineReader: the input of one admin connection, cut into lines.
//
// Bytes are received straight into room() and kept with commit(); next()
// hands out the lines one by one. The buffer is drawn like this:
//
//   | consumed | unread: lines, then the unfinished line | room |
//   0          offset                                     end    capacity
//
// A line is consumed by moving the offset past its line feed, never by
// erasing it; room() moves the unread bytes to the front, and the caller
// asks for room only once next() found no complete line, so the bytes
// moved are an unfinished line of at most kMaxLineBytes. Blank lines
// (blanks, and a carriage return before the line feed) are skipped in one
// scan.
//
// The input held never passes kCapacityBytes. A line longer than
// kMaxLineBytes, finished or not, blank or not, is TooLong for good: the
// caller closes the connection. What comes out does not depend on how the
// bytes were cut into receives.
//
// Each byte is scanned once for blank lines and once for its line feed,
// plus the unfinished line again after each receive: O(bytes) in all.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

class AdminLineReader {
 public:
  // The longest line an operator types or a script sends; its line feed
  // is not counted.
  static constexpr size_t kMaxLineBytes = 4096;
  // Input held at most: one receive of this size skips a long run of
  // blank lines in few passes, and 16 connections hold 1 MiB at most.
  static constexpr size_t kCapacityBytes = 64 * 1024;

  enum class Next {
    Line,     // line holds the next line, without its line feed
    None,     // no complete line: receive more
    TooLong,  // a line over kMaxLineBytes
  };

  // The next line that is not blank. The view stays valid until the next
  // call of room(). Cost: the bytes scanned.
  Next next(std::string_view& line);
  // Where the next receive goes: empty when the buffer is full (then
  // next() says TooLong). Call it only after next() said None.
  std::span<char> room();
  // Keeps bytes received into room().
  void commit(size_t bytes);
  size_t unreadBytes() const { return end_ - offset_; }

 private:
  // The offset past the blank lines at offset_.
  size_t pastBlankLines() const;

  std::vector<char> buffer_;
  size_t offset_ = 0;
  size_t end_ = 0;
};
