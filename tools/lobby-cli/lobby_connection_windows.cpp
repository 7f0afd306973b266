// LobbyConnection's socket calls on Windows Sockets 2.2, started with
// the first connection and left to the process's end.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "lobby-cli/lobby_connection.h"
#include "common/windows_error.h"
#include "lobby-cli/connection_calls.h"

namespace lobby_cli {
namespace {

constexpr size_t kReadChunkBytes = 16 * 1024;

// The class marks "no socket" with a negative fd, Windows with INVALID_SOCKET; this maps one to
// the other for every call below.
SOCKET handleOf(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd); }

// Reads the thread's last socket error, so it has to be called directly after the failing call.
std::string socketErrorText() { return windowsErrorText(static_cast<unsigned long>(::WSAGetLastError())); }

}  // namespace

// getaddrinfo returns Windows Sockets error codes here, so the system's own message text serves
// for them.
std::string lookUpErrorText(int status) { return windowsErrorText(static_cast<unsigned long>(status)); }

// connect() with a time-out: non-blocking, then wait for the outcome.
bool connectWithin(int fd, const sockaddr_in& address, int timeoutMs, std::string& reason) {
  const SOCKET socket = handleOf(fd);
  // Non-blocking mode lets connect return at once, which leaves the waiting, and its limit, to
  // WSAPoll.
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // WSAEWOULDBLOCK plays the part that EINPROGRESS has on POSIX: the attempt has begun and its
    // outcome is still open.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      reason = socketErrorText();
      return false;
    }
    WSAPOLLFD waiting{socket, POLLOUT, 0};
    const int ready = ::WSAPoll(&waiting, 1, timeoutMs);
    if (ready <= 0) {
      reason = ready == 0 ? "no answer within " + std::to_string(timeoutMs / 1000) + " s" : socketErrorText();
      return false;
    }
    // The outcome is fetched from the socket as an error code of its own, which is why it is
    // turned into text directly and not through socketErrorText().
    int error = 0;
    int size = sizeof error;
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    if (error != 0) {
      reason = windowsErrorText(static_cast<unsigned long>(error));
      return false;
    }
  }
  // Back to blocking, since sendAll() treats every failed send as the end of the connection and
  // would take a full send buffer for one.
  u_long off = 0;
  ::ioctlsocket(socket, FIONBIO, &off);
  return true;
}

bool startSocketCalls(std::string& reason) {
  // A static local is initialised once, even with several threads, so WSAStartup runs on the first
  // call only. Its result is remembered: after a failure, later calls fail too without a new
  // attempt.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) reason = "Windows Sockets 2.2 could not be started";
  return started;
}

int newStreamSocket(std::string& reason) {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    // The error text is taken before returning -1, the value that open() recognises as failure.
    reason = socketErrorText();
    return -1;
  }
  return static_cast<int>(socket);
}

bool bindLocal(int fd, const sockaddr_in& local, std::string& reason) {
  if (::bind(handleOf(fd), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return true;
  reason = socketErrorText();
  return false;
}

bool LobbyConnection::sendAll(std::span<const uint8_t> bytes, std::string& reason) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Advances by what was accepted, as a send may take fewer bytes than offered. An empty span
    // returns true without any call.
    const int n = ::send(handleOf(fd_), reinterpret_cast<const char*>(bytes.data()) + sent,
                         static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) {
      reason = n < 0 ? socketErrorText() : "nothing was sent";
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

LobbyConnection::ReadResult LobbyConnection::readAvailable(Bytes& bytes, std::string& reason) {
  // Windows has no MSG_DONTWAIT, and recv on this blocking socket would wait for data. A poll with
  // no waiting time comes first, so recv runs only when data or the close is there.
  if (!waitReadable(0)) return ReadResult::Nothing;
  char chunk[kReadChunkBytes];
  const int n = ::recv(handleOf(fd_), chunk, sizeof chunk, 0);
  if (n > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    return ReadResult::Data;
  }
  reason = n == 0 ? "closed by the server" : socketErrorText();
  return ReadResult::Closed;
}

bool LobbyConnection::waitReadable(int waitMs) const {
  // A negative result, such as for an invalid socket, gives false just like a time-out.
  WSAPOLLFD waiting{handleOf(fd_), POLLRDNORM, 0};
  return ::WSAPoll(&waiting, 1, waitMs) > 0;
}

void LobbyConnection::close() {
  // Sockets are closed with closesocket here; the C library's close does not take them.
  if (fd_ >= 0) ::closesocket(handleOf(fd_));
  fd_ = -1;
}

}  // namespace lobby_cli
