// BusyFlag and BusyGuard: the one mutual-exclusion device of the server.
//
// A BusyFlag is a single byte that is either free or held. acquire() spins
// with a thread yield per look until the flag is free, then takes it; the
// test and the set are one atomic step, so two threads never both hold it.
// The flag is not re-entrant: a thread that holds it and acquires it again
// waits forever. BusyGuard holds a flag for the length of a scope.
#pragma once

#include <atomic>
#include <cstdint>

class BusyFlag {
 public:
  BusyFlag() = default;
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // REQUIRES: the calling thread does not hold the flag. A free flag is
  // taken inline (one atomic exchange); only a held one waits out of line.
  void acquire() {
    if (held_.exchange(1, std::memory_order_acquire) != 0) waitAndAcquire();
  }
  void release() { held_.store(0, std::memory_order_release); }
  bool held() const { return held_.load(std::memory_order_relaxed) != 0; }

 private:
  void waitAndAcquire();

  std::atomic<uint8_t> held_{0};
};

class BusyGuard {
 public:
  explicit BusyGuard(BusyFlag& flag) : flag_(flag) { flag_.acquire(); }
  ~BusyGuard() { flag_.release(); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  BusyFlag& flag_;
};
