/*
 * Translates between the poller's own record and one epoll instance. watch() compares the wanted
 * directions with interest_ and issues the single epoll_ctl call that moves the kernel from one to
 * the other; wait() turns the kernel's reports into PollEvents, in a buffer sized by registered_.
 * open() must succeed before watch() can register anything, and close() clears the record, so
 * sockets have to be watched again after a reopen.
 */
#include "net/poller.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

Poller::~Poller() { close(); }

bool Poller::open() {
  if (epoll_ >= 0) return true;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  return epoll_ >= 0;
}

bool Poller::close() {
  interest_.clear();
  registered_ = 0;
  if (epoll_ < 0) return true;
  const int descriptor = epoll_;
  epoll_ = -1;
  return ::close(descriptor) == 0;
}

bool Poller::watch(int socket, bool reading, bool writing) {
  if (socket < 0 || epoll_ < 0) return false;
  const auto index = static_cast<size_t>(socket);
  const uint8_t wanted = static_cast<uint8_t>((reading ? kReading : 0) | (writing ? kWriting : 0));
  const uint8_t current = index < interest_.size() ? interest_[index] : 0;
  // Past this line wanted and current differ, so a removal below concerns a registered socket and
  // registered_ cannot drop below zero.
  if (wanted == current) return true;
  if (index >= interest_.size()) interest_.resize(index + 1, 0);

  epoll_event event{};
  event.events = ((wanted & kReading) != 0 ? EPOLLIN : 0u) | ((wanted & kWriting) != 0 ? EPOLLOUT : 0u);
  event.data.fd = socket;
  int operation = EPOLL_CTL_MOD;
  // For example, interest 0 to 1 adds, 1 to 3 modifies and 3 to 0 deletes.
  if (current == 0) operation = EPOLL_CTL_ADD;
  if (wanted == 0) operation = EPOLL_CTL_DEL;
  if (::epoll_ctl(epoll_, operation, socket, &event) != 0) {
    // A descriptor that is gone has left the kernel set by itself.
    if (wanted == 0) {
      interest_[index] = 0;
      --registered_;
    }
    return false;
  }
  if (current == 0) ++registered_;
  if (wanted == 0) --registered_;
  interest_[index] = wanted;
  return true;
}

bool Poller::wait(int64_t waitMicroseconds, std::vector<PollEvent>& ready) {
  ready.clear();
  if (waitMicroseconds < 0) waitMicroseconds = 0;
  // Room for every registered socket, so each ready one is seen in this wait.
  if (events_.size() < registered_ || events_.empty()) events_.resize(registered_ > 0 ? registered_ : 1);

  // Splits into whole seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns.
  const timespec timeout{static_cast<time_t>(waitMicroseconds / 1000000),
                         static_cast<long>(waitMicroseconds % 1000000) * 1000};
  const int capacity = static_cast<int>(events_.size());
  int n = ::epoll_pwait2(epoll_, events_.data(), capacity, &timeout, nullptr);
  if (n < 0 && errno == ENOSYS) {
    // Kernels before 5.11: millisecond resolution, rounded up so a short
    // wait still waits.
    const int64_t ms = (waitMicroseconds + 999) / 1000;
    n = ::epoll_wait(epoll_, events_.data(), capacity, static_cast<int>(ms));
  }
  if (n < 0) return errno == EINTR;

  for (int i = 0; i < n; ++i) {
    const uint32_t flags = events_[static_cast<size_t>(i)].events;
    // epoll reports these two flags even when they were not asked for.
    const bool trouble = (flags & (EPOLLHUP | EPOLLERR)) != 0;
    ready.push_back({events_[static_cast<size_t>(i)].data.fd, trouble || (flags & EPOLLIN) != 0,
                     trouble || (flags & EPOLLOUT) != 0, trouble});
  }
  return true;
}
