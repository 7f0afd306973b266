// The console writer's queue and its thread.
#include "report/console_writer.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

#include "report/console_output.h"

namespace {

// Lines come in bursts: a busy pass of the server logs one for each of
// many clients. Woken for the first of them, the writer waits this long
// before it takes the queue, so that a burst costs one wake-up and one
// write instead of a wake-up of this thread (a system call and a switch
// for the thread that logs) for every line. A console sees its lines this
// much later, which nobody can tell.
constexpr std::chrono::milliseconds kGatherTime{1};

}  // namespace

struct ConsoleWriter::State {
  explicit State(int descriptor) : fd(descriptor) {}

  // Nothing waits for the console: nothing queued, nothing half written.
  bool idle() const { return queue.empty() && inFlight == 0; }
  // Writes all of text, as slowly as the console takes it; false when the
  // console failed for good. Called without the mutex.
  bool writeAll(std::string_view text);
  // REQUIRES: the mutex held. Discards the queue and refuses later text.
  void giveUp();

  const int fd;
  std::mutex mutex;
  std::condition_variable wake;      // the writer: text queued, or stop
  std::condition_variable progress;  // drain() and the destructor
  std::string queue;
  size_t inFlight = 0;  // bytes the writer took and has not written yet
  size_t dropped = 0;
  bool closed = false;
  bool closedNoticeDue = false;
  bool stopping = false;
  bool finished = false;
};

ConsoleWriter::ConsoleWriter(int fd) : state_(std::make_shared<State>(fd)) {
  try {
    thread_ = startThreadWithoutSignals([state = state_] { runWriter(state); });
  } catch (const std::system_error&) {
    state_->closed = true;
    state_->closedNoticeDue = true;
  }
}

ConsoleWriter::~ConsoleWriter() {
  if (!thread_.joinable()) return;
  // Once the queue is written the writer ends at once; the grace covers
  // only its wake-up.
  constexpr std::chrono::milliseconds kWakeGrace{100};
  const auto deadline = std::chrono::steady_clock::now() + kFinalDrain;
  std::unique_lock lock(state_->mutex);
  state_->progress.wait_until(lock, deadline, [this] { return state_->idle() || state_->closed; });
  state_->stopping = true;
  state_->wake.notify_all();
  const bool finished =
      state_->progress.wait_until(lock, deadline + kWakeGrace, [this] { return state_->finished; });
  lock.unlock();
  // A writer still blocked on the console keeps the shared state alive
  // and dies with the process.
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool ConsoleWriter::write(std::string_view text) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  if (state_->queue.size() + state_->inFlight + text.size() > kQueueBytes) {
    ++state_->dropped;
    return false;
  }
  state_->queue.append(text);
  state_->wake.notify_one();
  return true;
}

bool ConsoleWriter::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->progress.wait_for(lock, limit, [this] { return state_->idle() || state_->closed; });
}

size_t ConsoleWriter::takeDroppedCount() {
  std::lock_guard lock(state_->mutex);
  if (state_->dropped == 0 || !state_->idle()) return 0;
  const size_t count = state_->dropped;
  state_->dropped = 0;
  return count;
}

bool ConsoleWriter::takeClosedNotice() {
  std::lock_guard lock(state_->mutex);
  const bool due = state_->closedNoticeDue;
  state_->closedNoticeDue = false;
  return due;
}

bool ConsoleWriter::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

bool ConsoleWriter::State::writeAll(std::string_view text) {
  while (!text.empty()) {
    const size_t written = writeToConsole(fd, text);
    if (written == 0) return false;
    text.remove_prefix(written);
    std::lock_guard lock(mutex);
    inFlight -= written;
  }
  return true;
}

void ConsoleWriter::State::giveUp() {
  closed = true;
  closedNoticeDue = true;
  queue.clear();
  queue.shrink_to_fit();
  inFlight = 0;
  dropped = 0;
}

void ConsoleWriter::runWriter(const std::shared_ptr<State>& state) {
  std::string batch;
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&state] { return !state->queue.empty() || state->stopping; });
    if (state->queue.empty()) break;
    if (!state->stopping) {
      lock.unlock();
      std::this_thread::sleep_for(kGatherTime);
      lock.lock();
    }
    // Swapping keeps the caller's append cheap: the writer owns one batch
    // while the callers fill the next.
    batch.clear();
    batch.swap(state->queue);
    state->inFlight = batch.size();
    lock.unlock();
    const bool written = state->writeAll(batch);
    lock.lock();
    if (!written) {
      state->giveUp();
      break;
    }
    state->progress.notify_all();
  }
  state->finished = true;
  state->progress.notify_all();
}
