// The socket calls on POSIX (Linux): errno, accept4 and sendmsg.
#include "net/socket_calls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// EINTR counts as well: an interrupted call moved no data, so trying on a later pass loses
// nothing, while treating it as an error would drop a healthy connection.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// Call it straight after the failure, since a later call may overwrite errno.
int lastSocketError() { return errno; }

bool startSocketLibrary() { return true; }

bool stopSocketLibrary() { return true; }

// Both flags go into the call itself, so no child started by another thread can inherit the
// descriptor before close-on-exec is set.
int openStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

bool setReuseAddress(int socket) {
  const int on = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool setAcceptConnections(int socket, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &value, sizeof value) == 0;
}

bool setNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  // F_SETFL replaces the status flags as a whole, so the ones just read are kept. The second call
  // is skipped when the mode is already on.
  return (flags & O_NONBLOCK) != 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setKeepalive(int socket, const KeepaliveTimers& timers) {
  const auto set = [socket](int level, int option, int value) {
    return ::setsockopt(socket, level, option, &value, sizeof value) == 0;
  };
  // The chain stops at the first refusal. Linux refuses an idle time, interval or probe count of
  // 0, so a probeCount of 0 returns false with keepalive on and TCP_USER_TIMEOUT never tried.
  return set(SOL_SOCKET, SO_KEEPALIVE, 1) && set(IPPROTO_TCP, TCP_KEEPIDLE, timers.idleSeconds) &&
         set(IPPROTO_TCP, TCP_KEEPINTVL, timers.intervalSeconds) &&
         set(IPPROTO_TCP, TCP_KEEPCNT, timers.probeCount) &&
         set(IPPROTO_TCP, TCP_USER_TIMEOUT, timers.unacknowledgedLimitMs);
}

bool setNoDelay(int socket) {
  const int on = 1;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool carriesKeepaliveAndNoDelay(int socket, const KeepaliveTimers& timers) {
  const auto has = [socket](int level, int option, int expected) {
    int value = 0;
    socklen_t length = sizeof value;
    // A failed read counts as a mismatch, so the answer is true only when every option was read
    // and matched.
    return ::getsockopt(socket, level, option, &value, &length) == 0 && value == expected;
  };
  return has(SOL_SOCKET, SO_KEEPALIVE, 1) && has(IPPROTO_TCP, TCP_KEEPIDLE, timers.idleSeconds) &&
         has(IPPROTO_TCP, TCP_KEEPINTVL, timers.intervalSeconds) &&
         has(IPPROTO_TCP, TCP_KEEPCNT, timers.probeCount) &&
         has(IPPROTO_TCP, TCP_USER_TIMEOUT, timers.unacknowledgedLimitMs) && has(IPPROTO_TCP, TCP_NODELAY, 1);
}

bool bindAnyAddress(int socket, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool listenOn(int socket, int backlog) { return ::listen(socket, backlog) == 0; }

bool boundAddress(int socket, sockaddr_in& address) {
  socklen_t length = sizeof address;
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.sin_family == AF_INET;
}

AcceptResult acceptConnection(int listener) {
  AcceptResult result;
  socklen_t length = sizeof result.address;
  // On Linux an accepted socket does not take over the listener's non-blocking mode, so the flags
  // are asked for here.
  result.socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&result.address), &length,
                            SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (result.socket >= 0) {
    result.status = AcceptStatus::Accepted;
  } else if (errno == EMFILE || errno == ENFILE) {
    result.status = AcceptStatus::OutOfDescriptors;
  } else {
    result.status = wouldBlock(errno) ? AcceptStatus::NothingNow : AcceptStatus::Failed;
  }
  return result;
}

TransferResult receiveSome(int socket, std::span<uint8_t> destination) {
  const ssize_t n = ::recv(socket, destination.data(), destination.size(), 0);
  if (n > 0) return {TransferStatus::Done, static_cast<size_t>(n)};
  // An empty destination also gives 0 and would pass for a close, so it needs room for at least
  // one byte.
  if (n == 0) return {TransferStatus::PeerClosed, 0};
  return {wouldBlock(errno) ? TransferStatus::NothingNow : TransferStatus::Failed, 0};
}

TransferResult sendSome(int socket, std::span<const uint8_t> bytes) {
  const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n >= 0) {
    // A short send is still Done: with 60 of 100 bytes taken, count is 60 and the caller keeps the
    // other 40.
    return {n > 0 ? TransferStatus::Done : TransferStatus::NothingNow, static_cast<size_t>(n)};
  }
  return {wouldBlock(errno) ? TransferStatus::NothingNow : TransferStatus::Failed, 0};
}

TransferResult sendGathered(int socket, const iovec* vectors, size_t count) {
  msghdr message{};
  // sendmsg only reads the vectors; the cast is needed because msg_iov is not const.
  message.msg_iov = const_cast<iovec*>(vectors);
  message.msg_iovlen = count;
  // n runs across the pieces: 15 sent from pieces of 10 and 20 means the first whole and 5 of the
  // second. More than IOV_MAX pieces fails with EMSGSIZE.
  const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  if (n >= 0) {
    return {n > 0 ? TransferStatus::Done : TransferStatus::NothingNow, static_cast<size_t>(n)};
  }
  return {wouldBlock(errno) ? TransferStatus::NothingNow : TransferStatus::Failed, 0};
}

ConnectStatus startConnect(int socket, const sockaddr_in& address) {
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return ConnectStatus::Connected;
  }
  // An interrupted connect carries on in the background, so it is awaited like EINPROGRESS, not
  // started again.
  return errno == EINPROGRESS || errno == EINTR ? ConnectStatus::InProgress : ConnectStatus::Failed;
}

int connectError(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so only the first call gives the outcome.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void shutdownBoth(int socket) { ::shutdown(socket, SHUT_RDWR); }

bool closeDescriptor(int socket) { return ::close(socket) == 0; }

bool raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  // Going up to the hard limit needs no privilege.
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool reserveDescriptors(int socket, int count) {
  // A count of 1 needs only descriptor 0, which any table holds.
  if (count <= 1) return true;
  // The lowest free number at or above count - 1; none is taken from anyone.
  const int duplicate = ::fcntl(socket, F_DUPFD_CLOEXEC, count - 1);
  // The kernel refuses a number at or above the soft limit: a count of 10000 asks for 9999 and
  // needs a limit of at least 10000, so raiseOpenFileLimit() belongs before this.
  if (duplicate < 0) return false;
  ::close(duplicate);
  return true;
}

long openFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}
