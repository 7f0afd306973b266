/*
 * Places the header and a copy of the bytes in one malloc allocation, which the last dropped
 * reference destroys and frees.
 */
#include "common/shared_block.h"

#include <cstdlib>
#include <cstring>
#include <new>

SharedBlock* SharedBlock::make(std::span<const uint8_t> bytes) {
  void* storage = std::malloc(sizeof(SharedBlock) + bytes.size());
  if (storage == nullptr) throw std::bad_alloc();
  auto* block = new (storage) SharedBlock(static_cast<uint32_t>(bytes.size()));
  std::memcpy(block + 1, bytes.data(), bytes.size());
  return block;
}

size_t SharedBlock::dropReference() {
  if (--references_ != 0) return 0;
  // Copied out first, since size_ lies in the memory about to be freed.
  const size_t size = size_;
  this->~SharedBlock();
  std::free(this);
  return size;
}
