// The console writer's steps on POSIX: write(2), poll(2) for room on a
// console that someone else made non-blocking, and the signal mask.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "report/console_output.h"

namespace {

// How long the writer sleeps in poll() when a console that someone else
// made non-blocking has no room; the wait ends early when room appears.
constexpr int kRoomWaitMs = 100;

}  // namespace

size_t writeToConsole(int fd, std::string_view text) {
  for (;;) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, kRoomWaitMs);
      continue;
    }
    return 0;  // EPIPE, EBADF, EIO (a hung-up terminal), ENOSPC ...
  }
}

std::thread startThreadWithoutSignals(std::function<void()> body) {
  // The thread inherits the mask in force when it is made: all blocked.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  struct RestoreMask {
    const sigset_t& mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  return std::thread(std::move(body));
}
