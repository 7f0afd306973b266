// SharedBlock: bytes stored once and queued to many outputs, counted by
// references. A frame relayed to a room is copied into one block, and each
// member's output holds a reference to it instead of a copy of its own.
//
// Server thread only: the count is a plain integer, so taking and dropping
// a reference costs an increment, not an atomic operation. The block is one
// allocation of the C allocator, its header and then its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class SharedBlock {
 public:
  // A block holding a copy of bytes, with one reference, the caller's.
  // REQUIRES: bytes is not empty and holds less than 4 GiB.
  static SharedBlock* make(std::span<const uint8_t> bytes);

  void addReference() { ++references_; }
  // Drops one reference; the last frees the block. Returns the bytes the
  // block held when it was freed, else 0.
  size_t dropReference();

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  size_t size() const { return size_; }
  uint32_t references() const { return references_; }

 private:
  SharedBlock(uint32_t size) : size_(size) {}

  uint32_t references_ = 1;
  uint32_t size_;
};
