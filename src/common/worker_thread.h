// WorkerThread: the server's one extra thread, started on a function and
// waited for in slices; detached threads (the name look-ups); and the
// thread yield of the busy flags.
//
// Two builds of the same interface, chosen when the server is built
// (LOBBY_THREADS): Boost.Thread (worker_thread_boost.cpp) where the system
// has it, std::thread (worker_thread_std.cpp) where it has not, as with the
// MinGW-w64 cross toolchain. Nothing else in the server names either.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class WorkerThread {
 public:
  WorkerThread();
  // Waits for a started thread that has not been joined yet.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts work on a new thread. False when the system gives no thread
  // (nothing is started); REQUIRES: not started before.
  bool start(std::function<void()> work);
  // Waits at most limit for the thread to end; true once it has ended and
  // been joined (at once when it was never started).
  bool joinFor(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs work on a thread nobody waits for: it ends when work returns, and
// what work uses must be its own (shared ownership). False when the system
// gives no thread (work is not run).
bool startDetachedThread(std::function<void()> work);

// Gives the rest of the calling thread's time slice to another thread.
void yieldThread();
