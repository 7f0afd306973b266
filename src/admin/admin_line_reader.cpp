/*
 * Keeps one connection's unread input in a single buffer and cuts it in place: lines come out as
 * views into that buffer, and compaction waits until space for more input is asked for.
 */
#include "admin/admin_line_reader.h"

#include <algorithm>
#include <cstring>

size_t AdminLineReader::pastBlankLines() const {
  size_t past = offset_;
  size_t lineStart = offset_;
  // A blank line over the bound is left for next() to call too long.
  for (size_t at = offset_; at < end_ && at - lineStart <= kMaxLineBytes; ++at) {
    const char c = buffer_[at];
    if (c == '\n') {
      // Only a line feed moves past, so blanks that lead into a real line stay with it: "  \n  hi"
      // gives 3, and the line is "  hi".
      past = at + 1;
      lineStart = past;
    } else if (c != ' ' && c != '\t' && !(c == '\r' && at + 1 < end_ && buffer_[at + 1] == '\n')) {
      break;
    }
  }
  return past;
}

AdminLineReader::Next AdminLineReader::next(std::string_view& line) {
  offset_ = pastBlankLines();
  const char* start = buffer_.data() + offset_;
  const size_t unread = end_ - offset_;
  if (unread == 0) return Next::None;
  // A line feed further on than this would end a line too long anyway.
  const void* feed = std::memchr(start, '\n', std::min(unread, kMaxLineBytes + 1));
  // Exactly 4096 unread bytes without a feed may still become a legal line, so the answer is None;
  // at 4097 it is TooLong.
  if (feed == nullptr) return unread > kMaxLineBytes ? Next::TooLong : Next::None;
  const size_t length = static_cast<size_t>(static_cast<const char*>(feed) - start);
  line = std::string_view(start, length);
  offset_ += length + 1;
  return Next::Line;
}

std::span<char> AdminLineReader::room() {
  if (buffer_.empty()) buffer_.resize(kCapacityBytes);
  if (offset_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + offset_, end_ - offset_);
    end_ -= offset_;
    offset_ = 0;
  }
  return {buffer_.data() + end_, kCapacityBytes - end_};
}

void AdminLineReader::commit(size_t bytes) { end_ = std::min(end_ + bytes, kCapacityBytes); }
