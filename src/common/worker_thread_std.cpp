// WorkerThread on std::thread, which has no timed join: the thread says
// it is done through a condition variable, and joinFor() joins once it
// has.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/worker_thread.h"

struct WorkerThread::State {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable doneChanged;
  // Guarded by mutex; set once work has returned.
  bool done = false;
};

WorkerThread::WorkerThread() : state_(std::make_unique<State>()) {}

WorkerThread::~WorkerThread() {
  // The thread uses the mutex and condition variable in State, so it must end before state_ is
  // destroyed.
  if (state_->thread.joinable()) state_->thread.join();
}

bool WorkerThread::start(std::function<void()> work) {
  State& state = *state_;
  try {
    state.thread = std::thread([&state, work = std::move(work)] {
      work();
      const std::lock_guard<std::mutex> lock(state.mutex);
      // Set under the mutex, so joinFor() cannot miss the change between testing done and going to
      // sleep.
      state.done = true;
      state.doneChanged.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool WorkerThread::joinFor(std::chrono::milliseconds limit) {
  State& state = *state_;
  if (!state.thread.joinable()) return true;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    // The predicate covers a thread that finished before the wait began, and spurious wake-ups. On
    // a timeout the thread stays joinable, so the next call can wait again.
    if (!state.doneChanged.wait_for(lock, limit, [&state] { return state.done; })) return false;
  }
  // Work has returned by now, so this waits only for the thread's own exit.
  state.thread.join();
  return true;
}

bool startDetachedThread(std::function<void()> work) {
  try {
    // Without detach(), destroying the joinable temporary would call std::terminate().
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void yieldThread() { std::this_thread::yield(); }
