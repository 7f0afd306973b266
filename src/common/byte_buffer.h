// ByteBuffer: a growable byte array with a read position, used for every
// connection's input and output, for the frame being dispatched and for the
// replies the server composes.
//
//   +-------------------+------------------+------------------+
//   |  consumed bytes   |   unread bytes   |   free capacity  |
//   +-------------------+------------------+------------------+
//   0      <=       readPos()    <=      size()   <=   capacity()
//
// append() writes at size(); read(), readText(), readString() and skip()
// consume from readPos(). When the last unread byte is consumed the buffer
// empties itself (size 0, readPos 0, capacity kept). While unread bytes
// remain, the consumed prefix is moved away once it is both larger than
// kCompactThresholdBytes and at least half of the size, so a buffer that
// always holds a partial frame stays bounded; the move costs at most as many
// bytes as were consumed since the last one, amortised O(1) per byte.
//
// A buffer holds less than 4 GiB: its sizes are 32 bits, which keeps a
// buffer at 24 bytes, and every connection has two. The server's buffers
// are capped far below that. The storage is a plain block of the C
// allocator, so an append is a capacity test and a copy.
//
// Consumption rule of every consuming operation: a count of 0, or one larger
// than the unread count, takes all unread bytes.
//
// append() and the read operations hold the buffer's own busy flag for their
// duration; callers hold it (BusyGuard on busy()) around skip(), clear() and
// multi-step work. A buffer that only one thread can ever reach (the
// connections' input and output, the frame being dispatched) skips the
// flag: appendUnshared() and readUnshared() in place of append() and
// read(), and skip(), clear() and the rest without a guard, since the
// flag's atomic exchange is a full barrier, paid on every frame. Copying
// copies the bytes and the read position, never the flag state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/busy_flag.h"

class ByteBuffer {
 public:
  // Consumed bytes are reclaimed early only above this size, so small
  // buffers never pay for a move.
  static constexpr size_t kCompactThresholdBytes = 4096;
  // Storage grows to at least this much at once, so a buffer refilled with
  // small frames after giving its storage back skips the tiniest steps of
  // doubling. Kept small on purpose: the blocks that thousands of such
  // buffers free after a burst are then reused by other small allocations
  // instead of leaving holes that keep pages resident.
  static constexpr size_t kFirstStorageBytes = 128;

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ~ByteBuffer();

  // Inline, as each delivered frame is one append per receiver; only
  // growing the storage is out of line. Takes the busy flag: one atomic
  // exchange per call.
  void append(const void* bytes, size_t count) {
    if (count == 0) return;
    BusyGuard guard(busy_);
    appendUnshared(bytes, count);
  }
  void append(std::span<const uint8_t> bytes) { append(bytes.data(), bytes.size()); }
  // append() without the flag, for a caller that holds busy() already (a
  // frame built of several pieces then takes the flag once), or for a
  // buffer that no other thread can reach:
  // a fan-out appends to every member's output, and the flag's atomic
  // exchange, a full barrier, would stall each append until the member's
  // record had come from memory instead of letting those loads overlap.
  // REQUIRES: the caller holds busy(), or no other thread uses the buffer.
  void appendUnshared(const void* bytes, size_t count) {
    if (count == 0) return;
    const size_t needed = size_t{size_} + count;
    if (needed > capacity_) grow(needed);
    std::memcpy(bytes_ + size_, bytes, count);
    size_ = static_cast<uint32_t>(needed);
  }

  // Copies n bytes (see the consumption rule) into destination and returns n.
  // Bytes of destination beyond n keep their values.
  // REQUIRES: count is not 0 and destination holds count bytes.
  size_t read(void* destination, size_t count);
  // read() without the flag.
  // REQUIRES: as for read(), and the caller holds busy() or no other thread
  // uses the buffer.
  size_t readUnshared(void* destination, size_t count);
  // As read(), but text becomes exactly the n bytes taken.
  size_t readText(std::string& text, size_t count);
  // Reads a short string: one length byte L (0 when nothing is unread), then
  // up to L bytes, fewer when the buffer runs out.
  void readString(std::string& text);
  // Writes the text's length modulo 256, then that many bytes of the text.
  void appendString(std::string_view text);

  // REQUIRES for skip() and clear(): the caller holds busy() where other
  // users of the buffer may run.
  void skip(size_t count);
  void clear();
  // Gives the storage back when nothing is unread and it holds more than
  // keptBytes, so a buffer that once carried a burst costs nothing while
  // idle; a smaller one is kept to spare the allocator. Returns true when
  // storage was freed.
  // REQUIRES: as for clear().
  bool releaseIfEmpty(size_t keptBytes);
  // Moves the unread bytes into storage of twice their size, but at least
  // keptBytes, and frees the old, when the old holds more than keptBytes
  // and the unread bytes fill at most a quarter of it: a buffer that
  // carried a burst and is draining, but never quite empty, gives its
  // storage back too. The copy costs the unread bytes, at most a third of
  // those consumed since the storage last grew; a steady flow of up to
  // keptBytes between two calls never pays it. True when it moved.
  // REQUIRES: as for clear().
  bool shrinkToUnread(size_t keptBytes);

  // Replaces count bytes at offset bytes past the read position.
  // REQUIRES: offset + count <= unreadSize().
  void overwrite(size_t offset, const void* bytes, size_t count);

  std::span<const uint8_t> unread() const { return {bytes_ + readPos_, unreadSize()}; }
  size_t unreadSize() const { return size_t{size_} - readPos_; }
  size_t size() const { return size_; }
  size_t readPos() const { return readPos_; }
  size_t capacity() const { return capacity_; }

  BusyFlag& busy() { return busy_; }

 private:
  // Makes room for needed bytes: at least double, at least kFirstStorageBytes.
  void grow(size_t needed);
  // Replaces the storage by a block of capacity bytes holding the unread
  // bytes from its start (none: no block), and frees the old one.
  void moveUnreadTo(size_t capacity);
  size_t take(size_t count) const;
  void consume(size_t n);

  uint8_t* bytes_ = nullptr;  // capacity_ bytes from the C allocator, or null
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint32_t readPos_ = 0;
  BusyFlag busy_;
};
