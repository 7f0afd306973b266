// The wait backend on epoll, level-triggered: the one place of the server
// that knows epoll.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "net/wait_backend.h"

namespace {

class EpollBackend final : public WaitBackend {
 public:
  EpollBackend() = default;
  ~EpollBackend() override { EpollBackend::close(); }
  EpollBackend(const EpollBackend&) = delete;
  EpollBackend& operator=(const EpollBackend&) = delete;

  bool open() override {
    if (epoll_ >= 0) return true;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    return epoll_ >= 0;
  }

  bool close() override {
    forgetAll();
    if (epoll_ < 0) return true;
    const int descriptor = epoll_;
    epoll_ = -1;
    return ::close(descriptor) == 0;
  }

  bool isOpen() const override { return epoll_ >= 0; }

  bool wait(int64_t waitMicroseconds, std::vector<PollEvent>& ready) override;

 protected:
  bool changeRegistration(int socket, uint8_t current, uint8_t wanted) override {
    epoll_event event{};
    event.events = ((wanted & kReading) != 0 ? EPOLLIN : 0u) | ((wanted & kWriting) != 0 ? EPOLLOUT : 0u);
    event.data.fd = socket;
    int operation = EPOLL_CTL_MOD;
    if (current == 0) operation = EPOLL_CTL_ADD;
    if (wanted == 0) operation = EPOLL_CTL_DEL;
    return ::epoll_ctl(epoll_, operation, socket, &event) == 0;
  }

 private:
  int epoll_ = -1;
  std::vector<epoll_event> events_;
};

bool EpollBackend::wait(int64_t waitMicroseconds, std::vector<PollEvent>& ready) {
  ready.clear();
  if (waitMicroseconds < 0) waitMicroseconds = 0;
  // Room for every registered socket, so each ready one is seen in this wait.
  const size_t registered = registeredCount();
  if (events_.size() < registered || events_.empty()) events_.resize(registered > 0 ? registered : 1);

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
    const bool trouble = (flags & (EPOLLHUP | EPOLLERR)) != 0;
    ready.push_back({events_[static_cast<size_t>(i)].data.fd, trouble || (flags & EPOLLIN) != 0,
                     trouble || (flags & EPOLLOUT) != 0, trouble});
  }
  return true;
}

}  // namespace

std::unique_ptr<WaitBackend> makeWaitBackend() { return std::make_unique<EpollBackend>(); }
