// The wait backend on WSAPoll (Windows Vista and later): the one place of
// the server that knows it. It also starts and stops Windows Sockets as
// it opens and closes, so every socket call of the server runs while the
// library is up.
//
// WSAPoll takes the whole set at each wait: the backend keeps it as one
// array with a position per socket, so a change is O(1) and a wait costs
// O(registered) on top of the system's own O(registered). Some Windows
// versions do not report a failed non-blocking connect through WSAPoll;
// a connect therefore always has a time-out of its own.
#include <winsock2.h>

#include <unordered_map>

#include "net/socket_calls.h"
#include "net/wait_backend.h"
#include "net/winsock_handle.h"

namespace {

class WsaPollBackend final : public WaitBackend {
 public:
  WsaPollBackend() = default;
  ~WsaPollBackend() override { WsaPollBackend::close(); }
  WsaPollBackend(const WsaPollBackend&) = delete;
  WsaPollBackend& operator=(const WsaPollBackend&) = delete;

  bool open() override {
    if (open_) return true;
    open_ = startSocketLibrary();
    return open_;
  }

  bool close() override {
    forgetAll();
    watched_.clear();
    positions_.clear();
    if (!open_) return true;
    open_ = false;
    return stopSocketLibrary();
  }

  bool isOpen() const override { return open_; }

  bool wait(int64_t waitMicroseconds, std::vector<PollEvent>& ready) override;

 protected:
  bool changeRegistration(int socket, uint8_t current, uint8_t wanted) override;

 private:
  static SHORT eventsOf(uint8_t interest) {
    return static_cast<SHORT>(((interest & kReading) != 0 ? POLLRDNORM : 0) |
                              ((interest & kWriting) != 0 ? POLLWRNORM : 0));
  }

  bool open_ = false;
  // The set WSAPoll is given, and each socket's place in it.
  std::vector<WSAPOLLFD> watched_;
  std::unordered_map<int, size_t> positions_;
};

bool WsaPollBackend::changeRegistration(int socket, uint8_t current, uint8_t wanted) {
  if (current == 0) {
    positions_[socket] = watched_.size();
    watched_.push_back({toWinsock(socket), eventsOf(wanted), 0});
    return true;
  }
  const auto found = positions_.find(socket);
  if (found == positions_.end()) return false;
  const size_t position = found->second;
  if (wanted != 0) {
    watched_[position].events = eventsOf(wanted);
    return true;
  }
  // The last entry takes the place of the one that goes.
  if (position + 1 != watched_.size()) {
    watched_[position] = watched_.back();
    positions_[fromWinsockUnchecked(watched_[position].fd)] = position;
  }
  watched_.pop_back();
  positions_.erase(found);
  return true;
}

bool WsaPollBackend::wait(int64_t waitMicroseconds, std::vector<PollEvent>& ready) {
  ready.clear();
  if (waitMicroseconds < 0) waitMicroseconds = 0;
  // Millisecond resolution, rounded up so a short wait still waits.
  const auto ms = static_cast<INT>((waitMicroseconds + 999) / 1000);
  if (watched_.empty()) {
    // WSAPoll refuses an empty set; the wait is a plain sleep then.
    ::Sleep(static_cast<DWORD>(ms));
    return true;
  }
  const int n = ::WSAPoll(watched_.data(), static_cast<ULONG>(watched_.size()), ms);
  if (n < 0) return ::WSAGetLastError() == WSAEINTR;
  for (const WSAPOLLFD& entry : watched_) {
    if (ready.size() == static_cast<size_t>(n)) break;
    const SHORT flags = entry.revents;
    if (flags == 0) continue;
    const bool trouble = (flags & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    ready.push_back({fromWinsockUnchecked(entry.fd), trouble || (flags & POLLRDNORM) != 0,
                     trouble || (flags & POLLWRNORM) != 0, trouble});
  }
  return true;
}

}  // namespace

std::unique_ptr<WaitBackend> makeWaitBackend() { return std::make_unique<WsaPollBackend>(); }
