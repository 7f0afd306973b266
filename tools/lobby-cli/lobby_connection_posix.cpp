// LobbyConnection's socket calls on POSIX (errno).
#include "lobby-cli/lobby_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lobby-cli/connection_calls.h"

namespace lobby_cli {
namespace {

// One read takes at most this much; the session reads again while more
// is there.
constexpr size_t kReadChunkBytes = 16 * 1024;

}  // namespace

// EAI_SYSTEM means the real cause is in errno, so this must run before another call can overwrite
// it. Other codes have their own text.
std::string lookUpErrorText(int status) {
  return status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
}

// connect() with a time-out: non-blocking, then wait for the outcome.
bool connectWithin(int fd, const sockaddr_in& address, int timeoutMs, std::string& reason) {
  // The flags are kept to be put back after success, because sendAll() relies on a blocking
  // socket. On failure they stay changed and the caller closes the socket.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect still under way; any other error
    // is final.
    if (errno != EINPROGRESS) {
      reason = std::strerror(errno);
      return false;
    }
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready <= 0) {
      // With a timeoutMs of 5000 the text reads "no answer within 5 s". A negative result is an
      // error of poll itself, including an interruption by a signal.
      reason = ready == 0 ? "no answer within " + std::to_string(timeoutMs / 1000) + " s" : std::strerror(errno);
      return false;
    }
    // Being writable only says that the attempt is over. SO_ERROR tells how it ended, 0 meaning
    // connected.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      reason = std::strerror(error);
      return false;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}

bool startSocketCalls(std::string& /*reason*/) { return true; }

int newStreamSocket(std::string& reason) {
  // SOCK_CLOEXEC keeps the descriptor from passing to a program started with exec.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) reason = std::strerror(errno);
  return fd;
}

bool bindLocal(int fd, const sockaddr_in& local, std::string& reason) {
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return true;
  reason = std::strerror(errno);
  return false;
}

bool LobbyConnection::sendAll(std::span<const uint8_t> bytes, std::string& reason) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part: of 10 bytes it may accept 6, and the next round offers the 4 from
    // offset 6. MSG_NOSIGNAL turns a SIGPIPE on a closed connection into an error returned here.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A signal must not leave a frame half sent, so the same rest is offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? std::strerror(errno) : "nothing was sent";
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

LobbyConnection::ReadResult LobbyConnection::readAvailable(Bytes& bytes, std::string& reason) {
  uint8_t chunk[kReadChunkBytes];
  // The socket is blocking; MSG_DONTWAIT makes just this call return at once.
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    return ReadResult::Data;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return ReadResult::Nothing;
  reason = n == 0 ? "closed by the server" : std::strerror(errno);
  return ReadResult::Closed;
}

bool LobbyConnection::waitReadable(int waitMs) const {
  pollfd waiting{fd_, POLLIN, 0};
  // A hang-up or error also counts as readable, so that the following readAvailable() can report
  // it.
  return ::poll(&waiting, 1, waitMs) > 0;
}

void LobbyConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close() harmless, as when the destructor follows a failed open().
  fd_ = -1;
}

}  // namespace lobby_cli
