#include "common/byte_buffer.h"

#include <algorithm>
#include <cstring>

ByteBuffer::ByteBuffer(const ByteBuffer& other) : bytes_(other.bytes_), readPos_(other.readPos_) {}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) {
    bytes_ = other.bytes_;
    readPos_ = other.readPos_;
  }
  return *this;
}

void ByteBuffer::grow(size_t needed) {
  bytes_.reserve(std::max({needed, bytes_.capacity() * 2, kFirstStorageBytes}));
}

size_t ByteBuffer::take(size_t count) const {
  const size_t unread = unreadSize();
  return (count == 0 || count > unread) ? unread : count;
}

void ByteBuffer::consume(size_t n) {
  readPos_ = static_cast<uint32_t>(readPos_ + n);
  if (readPos_ == bytes_.size()) {
    bytes_.clear();
    readPos_ = 0;
  } else if (readPos_ > kCompactThresholdBytes && size_t{readPos_} * 2 >= bytes_.size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(readPos_));
    readPos_ = 0;
  }
}

size_t ByteBuffer::read(void* destination, size_t count) {
  BusyGuard guard(busy_);
  const size_t n = take(count);
  if (n != 0) std::memcpy(destination, bytes_.data() + readPos_, n);
  consume(n);
  return n;
}

size_t ByteBuffer::readText(std::string& text, size_t count) {
  BusyGuard guard(busy_);
  const size_t n = take(count);
  text.assign(reinterpret_cast<const char*>(bytes_.data() + readPos_), n);
  consume(n);
  return n;
}

void ByteBuffer::readString(std::string& text) {
  uint8_t length = 0;
  read(&length, 1);
  if (length == 0) {
    text.clear();
  } else {
    readText(text, length);
  }
}

void ByteBuffer::appendString(std::string_view text) {
  const auto length = static_cast<uint8_t>(text.size() % 256);
  append(&length, 1);
  append(text.data(), length);
}

void ByteBuffer::skip(size_t count) { consume(take(count)); }

void ByteBuffer::clear() {
  bytes_.clear();
  readPos_ = 0;
}

bool ByteBuffer::releaseIfEmpty(size_t keptBytes) {
  if (unreadSize() != 0 || bytes_.capacity() <= keptBytes) return false;
  std::vector<uint8_t>().swap(bytes_);
  readPos_ = 0;
  return true;
}

bool ByteBuffer::shrinkToUnread(size_t keptBytes) {
  const size_t unread = unreadSize();
  if (bytes_.capacity() <= keptBytes || unread > bytes_.capacity() / 4) return false;
  std::vector<uint8_t> smaller;
  smaller.reserve(std::max({2 * unread, keptBytes, kFirstStorageBytes}));
  smaller.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(readPos_), bytes_.end());
  bytes_.swap(smaller);
  readPos_ = 0;
  return true;
}

void ByteBuffer::overwrite(size_t offset, const void* bytes, size_t count) {
  std::memcpy(bytes_.data() + readPos_ + offset, bytes, count);
}
