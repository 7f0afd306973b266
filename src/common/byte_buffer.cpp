/*
 * Keeps consumed and unread bytes in one malloc block. Each consuming call first limits its count
 * with take() and then ends in consume(), which alone advances the read position and reclaims the
 * consumed prefix. The block is replaced by grow(), moveUnreadTo() or copy assignment, so a
 * pointer or span into the buffer does not outlast those calls.
 */
#include "common/byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// A block of capacity bytes, capacity > 0.
uint8_t* allocateBytes(size_t capacity) {
  void* block = std::malloc(capacity);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(block);
}

}  // namespace

// The consumed prefix is copied too, so readPos_ stays valid; capacity is the source's size, not
// its capacity.
ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : size_(other.size_), capacity_(other.size_), readPos_(other.readPos_) {
  if (size_ == 0) return;
  bytes_ = allocateBytes(size_);
  std::memcpy(bytes_, other.bytes_, size_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) {
    if (other.size_ > capacity_) {
      std::free(bytes_);
      bytes_ = allocateBytes(other.size_);
      capacity_ = other.size_;
    }
    if (other.size_ != 0 && bytes_ != nullptr) std::memcpy(bytes_, other.bytes_, other.size_);
    size_ = other.size_;
    readPos_ = other.readPos_;
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(bytes_); }

void ByteBuffer::grow(size_t needed) {
  constexpr size_t kMost = std::numeric_limits<uint32_t>::max();
  // Needing 130 bytes at capacity 128 gives 256, needing 1000 gives 1000; the cap keeps the result
  // within 32 bits.
  const size_t capacity = std::min(std::max({needed, size_t{capacity_} * 2, kFirstStorageBytes}), kMost);
  void* block = std::realloc(bytes_, capacity);
  if (block == nullptr) throw std::bad_alloc();
  bytes_ = static_cast<uint8_t*>(block);
  capacity_ = static_cast<uint32_t>(capacity);
}

void ByteBuffer::moveUnreadTo(size_t capacity) {
  const size_t unread = unreadSize();
  uint8_t* block = nullptr;
  if (capacity != 0) {
    block = allocateBytes(capacity);
    if (unread != 0) std::memcpy(block, bytes_ + readPos_, unread);
  }
  // The old block goes only after the copy, so an allocation that throws leaves the buffer
  // unchanged.
  std::free(bytes_);
  bytes_ = block;
  size_ = static_cast<uint32_t>(unread);
  capacity_ = static_cast<uint32_t>(capacity);
  readPos_ = 0;
}

size_t ByteBuffer::take(size_t count) const {
  const size_t unread = unreadSize();
  return (count == 0 || count > unread) ? unread : count;
}

void ByteBuffer::consume(size_t n) {
  readPos_ = static_cast<uint32_t>(readPos_ + n);
  if (readPos_ == size_) {
    size_ = 0;
    readPos_ = 0;
  } else if (readPos_ > kCompactThresholdBytes && size_t{readPos_} * 2 >= size_) {
    // With size_ 10000 this runs once readPos_ reaches 5000: the 5000 unread bytes move to the
    // front.
    std::memmove(bytes_, bytes_ + readPos_, unreadSize());
    size_ -= readPos_;
    readPos_ = 0;
  }
}

size_t ByteBuffer::read(void* destination, size_t count) {
  BusyGuard guard(busy_);
  return readUnshared(destination, count);
}

size_t ByteBuffer::readUnshared(void* destination, size_t count) {
  const size_t n = take(count);
  if (n != 0) std::memcpy(destination, bytes_ + readPos_, n);
  consume(n);
  return n;
}

size_t ByteBuffer::readText(std::string& text, size_t count) {
  BusyGuard guard(busy_);
  const size_t n = take(count);
  text.assign(reinterpret_cast<const char*>(bytes_ + readPos_), n);
  consume(n);
  return n;
}

void ByteBuffer::readString(std::string& text) {
  uint8_t length = 0;
  read(&length, 1);
  // A zero length must not reach readText(), where a count of 0 takes all unread bytes.
  if (length == 0) {
    text.clear();
  } else {
    readText(text, length);
  }
}

void ByteBuffer::appendString(std::string_view text) {
  // A text of 300 bytes goes out as length 44 and its first 44 bytes; one of 256 as a single 0.
  const auto length = static_cast<uint8_t>(text.size() % 256);
  append(&length, 1);
  append(text.data(), length);
}

void ByteBuffer::skip(size_t count) { consume(take(count)); }

void ByteBuffer::clear() {
  size_ = 0;
  readPos_ = 0;
}

bool ByteBuffer::releaseIfEmpty(size_t keptBytes) {
  if (unreadSize() != 0 || capacity_ <= keptBytes) return false;
  moveUnreadTo(0);
  return true;
}

bool ByteBuffer::shrinkToUnread(size_t keptBytes) {
  const size_t unread = unreadSize();
  // With capacity 65536, keptBytes 4096 and 10000 unread, the quarter is 16384, so the bytes move
  // into 20000.
  if (capacity_ <= keptBytes || unread > capacity_ / 4) return false;
  moveUnreadTo(std::max({2 * unread, keptBytes, kFirstStorageBytes}));
  return true;
}

void ByteBuffer::overwrite(size_t offset, const void* bytes, size_t count) {
  std::memcpy(bytes_ + readPos_ + offset, bytes, count);
}
