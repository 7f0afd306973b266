#include "net/timer_queue.h"

#include <utility>

namespace {

TimerId makeId(uint32_t slot, uint32_t generation) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint64_t>(slot);
}

}  // namespace

TimerQueue::Slot* TimerQueue::find(TimerId id) {
  return const_cast<Slot*>(std::as_const(*this).find(id));
}

const TimerQueue::Slot* TimerQueue::find(TimerId id) const {
  const auto slot = static_cast<size_t>(id & 0xffffffffu);
  const auto generation = static_cast<uint32_t>(id >> 32);
  if (id == 0 || slot >= slots_.size()) return nullptr;
  const Slot& found = slots_[slot];
  return found.live && found.generation == generation ? &found : nullptr;
}

TimerId TimerQueue::runAt(int64_t dueMs, Callback callback) { return schedule(dueMs, 0, std::move(callback)); }

TimerId TimerQueue::runEvery(int64_t firstDueMs, int64_t intervalMs, Callback callback) {
  return schedule(firstDueMs, intervalMs < 1 ? 1 : intervalMs, std::move(callback));
}

TimerId TimerQueue::schedule(int64_t dueMs, int64_t intervalMs, Callback callback) {
  uint32_t slot = 0;
  if (freeSlots_.empty()) {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  }
  Slot& entry = slots_[slot];
  // Generation 0 never names a timer, so no id is 0.
  ++entry.generation;
  if (entry.generation == 0) entry.generation = 1;
  entry.callback = std::move(callback);
  entry.intervalMs = intervalMs;
  entry.live = true;
  push(slot, dueMs);
  return makeId(slot, entry.generation);
}

bool TimerQueue::reschedule(TimerId id, int64_t dueMs) {
  Slot* entry = find(id);
  if (entry == nullptr) return false;
  const auto slot = static_cast<uint32_t>(id & 0xffffffffu);
  if (entry->heapIndex != kNotInHeap) removeAt(entry->heapIndex);
  push(slot, dueMs);
  return true;
}

bool TimerQueue::cancel(TimerId id) {
  Slot* entry = find(id);
  if (entry == nullptr) return false;
  if (entry->heapIndex != kNotInHeap) removeAt(entry->heapIndex);
  release(static_cast<uint32_t>(id & 0xffffffffu));
  return true;
}

void TimerQueue::release(uint32_t slot) {
  Slot& entry = slots_[slot];
  entry.live = false;
  entry.heapIndex = kNotInHeap;
  // A callback that is running keeps its own copy (see runDue()).
  entry.callback = nullptr;
  freeSlots_.push_back(slot);
}

size_t TimerQueue::runDue(int64_t nowMs) {
  const uint64_t scheduledBefore = nextOrder_;
  size_t ran = 0;
  // Timers placed during this call that are due already: they step aside
  // until the end, so the older ones behind them still run now.
  std::vector<std::pair<Node, uint32_t>> later;
  while (!heap_.empty() && heap_.front().dueMs <= nowMs) {
    const Node node = heap_.front();
    removeAt(0);
    Slot& entry = slots_[node.slot];
    const uint32_t generation = entry.generation;
    if (node.order >= scheduledBefore) {
      later.emplace_back(node, generation);
      continue;
    }
    // The callback may cancel its own timer, which clears the slot: it
    // runs from a copy of its own.
    Callback callback = entry.intervalMs > 0 ? entry.callback : std::move(entry.callback);
    if (entry.intervalMs == 0) release(node.slot);
    ++ran;
    callback();
    // Slots may have moved; a repeating timer still live and not placed
    // anew by its callback is due again one interval after it was due.
    Slot& after = slots_[node.slot];
    if (after.live && after.generation == generation && after.heapIndex == kNotInHeap) {
      push(node.slot, node.dueMs + after.intervalMs);
    }
  }
  for (const auto& [node, generation] : later) {
    const Slot& entry = slots_[node.slot];
    // Cancelled or placed anew by a callback since it stepped aside.
    if (!entry.live || entry.generation != generation || entry.heapIndex != kNotInHeap) continue;
    heap_.push_back(node);
    slots_[node.slot].heapIndex = heap_.size() - 1;
    siftUp(heap_.size() - 1);
  }
  return ran;
}

void TimerQueue::push(uint32_t slot, int64_t dueMs) {
  heap_.push_back({dueMs, nextOrder_++, slot});
  slots_[slot].heapIndex = heap_.size() - 1;
  siftUp(heap_.size() - 1);
}

void TimerQueue::removeAt(size_t index) {
  slots_[heap_[index].slot].heapIndex = kNotInHeap;
  const Node last = heap_.back();
  heap_.pop_back();
  if (index == heap_.size()) return;
  place(index, last);
  siftUp(index);
  siftDown(slots_[last.slot].heapIndex);
}

void TimerQueue::place(size_t index, const Node& node) {
  heap_[index] = node;
  slots_[node.slot].heapIndex = index;
}

void TimerQueue::siftUp(size_t index) {
  const Node node = heap_[index];
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    if (!before(node, heap_[parent])) break;
    place(index, heap_[parent]);
    index = parent;
  }
  place(index, node);
}

void TimerQueue::siftDown(size_t index) {
  const Node node = heap_[index];
  const size_t count = heap_.size();
  while (true) {
    const size_t left = 2 * index + 1;
    if (left >= count) break;
    const size_t right = left + 1;
    const size_t child = right < count && before(heap_[right], heap_[left]) ? right : left;
    if (!before(heap_[child], node)) break;
    place(index, heap_[child]);
    index = child;
  }
  place(index, node);
}
