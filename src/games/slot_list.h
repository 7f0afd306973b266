// SlotList: one owner's slots in a game, in the order they were put in
// (Game keeps them ascending).
//
// Every member of General_chat has exactly one slot, and most members of a
// created game a few: a single slot is held in the list itself, so ten
// thousand members of General_chat cost no allocation beyond their entries
// in the game's index. Two slots and more live together in one heap array,
// grown to the next power of two. 16 bytes; the operations that change the
// list are O(size).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

class SlotList {
 public:
  using value_type = int32_t;
  using const_iterator = const int32_t*;
  using iterator = const int32_t*;

  SlotList() = default;
  SlotList(std::initializer_list<int32_t> slots) { assign(slots.begin(), slots.end()); }
  SlotList(const SlotList& other) { assign(other.begin(), other.end()); }
  SlotList& operator=(const SlotList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  // The list moved from is left empty.
  SlotList(SlotList&& other) noexcept
      : size_(std::exchange(other.size_, 0)), one_(std::exchange(other.one_, 0)), many_(std::move(other.many_)) {}
  SlotList& operator=(SlotList&& other) noexcept {
    size_ = std::exchange(other.size_, 0);
    one_ = std::exchange(other.one_, 0);
    many_ = std::move(other.many_);
    return *this;
  }

  const int32_t* begin() const { return many_ ? many_.get() : &one_; }
  const int32_t* end() const { return begin() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int32_t operator[](size_t index) const { return begin()[index]; }

  // Puts slot after every slot not above it (the ascending place).
  void insertAscending(int32_t slot) {
    const size_t at = static_cast<size_t>(std::upper_bound(begin(), end(), slot) - begin());
    reserve(size_t{size_} + 1);
    int32_t* slots = data();
    std::copy_backward(slots + at, slots + size_, slots + size_ + 1);
    slots[at] = slot;
    ++size_;
  }
  // Removes every copy of slot.
  void erase(int32_t slot) {
    int32_t* slots = data();
    const size_t kept = static_cast<size_t>(std::remove(slots, slots + size_, slot) - slots);
    size_ = static_cast<uint32_t>(kept);
    if (kept <= 1 && many_) {
      one_ = kept == 1 ? slots[0] : 0;
      many_.reset();
    }
  }

  friend bool operator==(const SlotList& a, const SlotList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  int32_t* data() { return many_ ? many_.get() : &one_; }
  size_t capacity() const { return many_ ? static_cast<size_t>(one_) : 1; }
  // Room for count slots, keeping those held.
  void reserve(size_t count) {
    if (count <= capacity()) return;
    const size_t grownCapacity = std::bit_ceil(count);
    auto grown = std::make_unique<int32_t[]>(grownCapacity);
    std::copy(begin(), end(), grown.get());
    many_ = std::move(grown);
    one_ = static_cast<int32_t>(grownCapacity);
  }
  template <class Iterator>
  void assign(Iterator first, Iterator last) {
    const size_t count = static_cast<size_t>(last - first);
    many_.reset();
    size_ = 0;
    one_ = 0;
    reserve(count);
    std::copy(first, last, data());
    size_ = static_cast<uint32_t>(count);
  }

  uint32_t size_ = 0;
  // The slot while there is at most one; the heap array's capacity while
  // many_ holds the slots.
  int32_t one_ = 0;
  std::unique_ptr<int32_t[]> many_;
};

static_assert(sizeof(SlotList) <= 16, "a member of General_chat holds one SlotList; keep it small");
