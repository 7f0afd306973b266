// RunStatus: the first thing that went wrong in a run, shared by every
// client thread and the scenario that waits on them.
//
// A run fails on its first failure: the line that describes it is kept,
// later ones are dropped (they are usually consequences). Any thread may
// call fail(); failed() is one relaxed load, cheap enough for every turn of
// a client loop.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace lobby_bench {

class RunStatus {
 public:
  void fail(std::string line);
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The line of the first failure; empty while nothing failed.
  std::string firstFailure() const;

 private:
  mutable std::mutex mutex_;
  std::string line_;
  std::atomic<bool> failed_{false};
};

}  // namespace lobby_bench
