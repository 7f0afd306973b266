// WorkerThread on Boost.Thread: its timed join waits in slices directly.
#include <boost/thread/thread.hpp>

#include "common/worker_thread.h"

struct WorkerThread::State {
  boost::thread thread;
};

WorkerThread::WorkerThread() : state_(std::make_unique<State>()) {}

WorkerThread::~WorkerThread() {
  // Not joinable when never started or already joined by joinFor(); otherwise this blocks until
  // work returns.
  if (state_->thread.joinable()) state_->thread.join();
}

bool WorkerThread::start(std::function<void()> work) {
  try {
    state_->thread = boost::thread(std::move(work));
  } catch (const boost::thread_resource_error&) {
    // The assignment did not happen, so the thread stays empty and joinFor() returns true at once.
    return false;
  }
  return true;
}

bool WorkerThread::joinFor(std::chrono::milliseconds limit) {
  if (!state_->thread.joinable()) return true;
  // Success also joins, so a later call returns true above; after a timeout the thread stays
  // joinable for another slice.
  return state_->thread.try_join_for(boost::chrono::milliseconds(limit.count()));
}

bool startDetachedThread(std::function<void()> work) {
  try {
    boost::thread(std::move(work)).detach();
  } catch (const boost::thread_resource_error&) {
    return false;
  }
  return true;
}

void yieldThread() { boost::this_thread::yield(); }
