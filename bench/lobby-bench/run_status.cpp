/*
 * Guards the kept text with a mutex; an atomic flag answers without it.
 */
#include "lobby-bench/run_status.h"

namespace lobby_bench {

void RunStatus::fail(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Relaxed suffices here: the mutex already orders the writers.
  if (failed_.load(std::memory_order_relaxed)) return;
  line_ = std::move(line);
  failed_.store(true, std::memory_order_release);
}

std::string RunStatus::firstFailure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_;
}

}  // namespace lobby_bench
