// ConsoleWriter: the console side of the log, written by a thread of its
// own so that a console nobody reads can never stall the thread that logs.
//
// write() only copies the text into a bounded queue and returns; the
// writer thread hands the queue to write(2) on the console descriptor,
// blocking there as long as the console needs. The descriptor is never
// made non-blocking: it is usually shared with the shell (the terminal or
// an inherited pipe), and O_NONBLOCK would change the shell's file too.
//
//   caller --write()--> [queue, at most kQueueBytes] --writer thread--> fd
//
// Text that does not fit the bound is dropped whole and counted. Once the
// writer has caught up (the queue is empty again), takeDroppedCount()
// hands the count over, once, for the owner to report. A console whose
// write fails for good (EPIPE, EBADF, EIO ...) is given up: the queue is
// discarded, later text is discarded without counting, and
// takeClosedNotice() is true once.
//
// The writer's state lives in a shared block that the thread holds too, so
// that a writer stuck on a console that never drains can be left behind at
// process end (the destructor detaches it after a bounded wait) without
// touching destroyed state. The writer thread runs with every signal
// blocked, so signals reach the threads that expect them.
//
// Thread-safe: any thread may call any member; one mutex guards the queue
// and is never held across write(2).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include <thread>

class ConsoleWriter {
 public:
  // What may wait for the console: enough for a few thousand lines, little
  // enough that a stalled console costs the process no real memory.
  static constexpr size_t kQueueBytes = size_t{1} << 20;
  // How long process end waits for the console to take what is queued.
  static constexpr std::chrono::milliseconds kFinalDrain{1500};

  // fd: the console descriptor; it is not closed by the writer. When the
  // writer thread cannot be made, the console is given up at once.
  explicit ConsoleWriter(int fd);
  // Waits at most kFinalDrain for the queue to reach the console, then
  // stops the thread, or leaves it behind when the console does not take it.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Queues text (one or more whole lines) for the console; never blocks on
  // the console. False when it was dropped (the bound) or the console is
  // given up.
  bool write(std::string_view text);
  // Waits until everything queued has been written, at most limit. True
  // when the queue is empty (or the console given up) in time.
  bool drain(std::chrono::milliseconds limit);

  // The count of dropped writes, once the writer has caught up after them;
  // 0 while nothing was dropped or the console still lags.
  size_t takeDroppedCount();
  // True once after the console was given up.
  bool takeClosedNotice();
  bool closed() const;

 private:
  struct State;
  static void runWriter(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};
