// The admin link on POSIX: a Unix domain stream socket.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lobby-cli/admin_link.h"

namespace lobby_cli {

struct AdminLink::State {
  int fd = -1;
};

AdminLink::AdminLink() : state_(std::make_unique<State>()) {}

AdminLink::~AdminLink() {
  if (state_->fd >= 0) ::close(state_->fd);
}

bool AdminLink::open(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte of sun_path stays free for the terminating zero, which the zeroed address already
  // holds after the copy: with the 108 bytes of Linux, 107 is the longest path.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "cannot connect to " + path + ": the path is empty or too long";
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  state_->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state_->fd < 0 || ::connect(state_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "cannot connect to " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool AdminLink::sendAll(const std::string& text, std::string& reason) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
  // would end the process.
  if (::send(state_->fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) return true;
  reason = std::strerror(errno);
  return false;
}

AdminLink::ReadResult AdminLink::receive(int waitMs, std::string& into) {
  pollfd waiting{state_->fd, POLLIN, 0};
  // A time-out and a poll cut short by a signal both read as Nothing, so AdminSession gets to look
  // at its stop flag.
  if (::poll(&waiting, 1, waitMs) <= 0) return ReadResult::Nothing;
  char chunk[4096];
  const ssize_t got = ::recv(state_->fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (got > 0) {
    into.append(chunk, static_cast<size_t>(got));
    return ReadResult::Data;
  }
  // Zero bytes means the peer closed, so that case falls through to Closed together with the real
  // errors.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return ReadResult::Nothing;
  return ReadResult::Closed;
}

int AdminLink::waitDescriptor() const { return state_->fd; }

}  // namespace lobby_cli
