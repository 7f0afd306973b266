// The socket calls on Windows Sockets 2.2: WSAGetLastError() codes,
// ioctlsocket for non-blocking mode, WSASend for the gathered send.
#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <climits>

#include "net/socket_calls.h"
#include "net/winsock_handle.h"

namespace {

bool wouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS; }

// The TCP options of newer Windows that the system headers of the cross
// toolchain do not name yet (the values of ws2ipdef.h).
constexpr int kTcpMaxRetransmitSeconds = 5;  // TCP_MAXRT
constexpr int kTcpKeepaliveCount = 16;       // TCP_KEEPCNT

int clampedLength(size_t length) { return length < INT_MAX ? static_cast<int>(length) : INT_MAX; }

bool setIntOption(int socket, int level, int option, int value) {
  return ::setsockopt(toWinsock(socket), level, option, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// The outcome of a WSASend that reported status and, on success, sent.
TransferResult sentResult(int status, DWORD sent) {
  if (status == 0) return {sent > 0 ? TransferStatus::Done : TransferStatus::NothingNow, sent};
  return {wouldBlock(::WSAGetLastError()) ? TransferStatus::NothingNow : TransferStatus::Failed, 0};
}

}  // namespace

int lastSocketError() { return ::WSAGetLastError(); }

int openStreamSocket() {
  const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (handle != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  const int socket = fromWinsock(handle);
  if (socket >= 0 && !setNonBlocking(socket)) {
    closeDescriptor(socket);
    return -1;
  }
  return socket;
}

// Windows lets any socket bind a port in TIME_WAIT already; its
// SO_REUSEADDR would also let a second server take a port in use.
// SO_EXCLUSIVEADDRUSE keeps the port ours alone, which is what the POSIX
// option means for a listener.
bool setReuseAddress(int socket) { return setIntOption(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }

bool setAcceptConnections(int socket, bool on) { return setIntOption(socket, SOL_SOCKET, SO_ACCEPTCONN, on ? 1 : 0); }

bool setNonBlocking(int socket) {
  u_long on = 1;
  return ::ioctlsocket(toWinsock(socket), FIONBIO, &on) == 0;
}

bool setKeepalive(int socket, const KeepaliveTimers& timers) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(timers.idleSeconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(timers.intervalSeconds) * 1000;
  DWORD returned = 0;
  if (::WSAIoctl(toWinsock(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0) {
    return false;
  }
  // Before Windows 10 (1703) the probe count is fixed at 10 and the limit on
  // unacknowledged output is the system's; those systems refuse the two
  // options, and the timers above still hold.
  setIntOption(socket, IPPROTO_TCP, kTcpKeepaliveCount, timers.probeCount);
  setIntOption(socket, IPPROTO_TCP, kTcpMaxRetransmitSeconds, (timers.unacknowledgedLimitMs + 999) / 1000);
  return true;
}

bool setNoDelay(int socket) { return setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

// The keepalive timers set with SIO_KEEPALIVE_VALS cannot be read back, so
// every accepted socket gets its options itself.
bool carriesKeepaliveAndNoDelay(int, const KeepaliveTimers&) { return false; }

bool bindAnyAddress(int socket, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(toWinsock(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool listenOn(int socket, int backlog) { return ::listen(toWinsock(socket), backlog) == 0; }

bool boundAddress(int socket, sockaddr_in& address) {
  int length = sizeof address;
  return ::getsockname(toWinsock(socket), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.sin_family == AF_INET;
}

AcceptResult acceptConnection(int listener) {
  AcceptResult result;
  int length = sizeof result.address;
  result.socket = fromWinsock(::accept(toWinsock(listener), reinterpret_cast<sockaddr*>(&result.address), &length));
  if (result.socket >= 0) {
    // An accepted socket inherits the listener's non-blocking mode; set
    // it anyway, so the promise does not rest on that.
    result.status = setNonBlocking(result.socket) ? AcceptStatus::Accepted : AcceptStatus::Failed;
    if (result.status == AcceptStatus::Failed) {
      closeDescriptor(result.socket);
      result.socket = -1;
    }
    return result;
  }
  const int error = ::WSAGetLastError();
  if (error == WSAEMFILE || error == WSAENOBUFS) {
    result.status = AcceptStatus::OutOfDescriptors;
  } else {
    result.status = wouldBlock(error) || error == WSAECONNRESET ? AcceptStatus::NothingNow : AcceptStatus::Failed;
  }
  return result;
}

TransferResult receiveSome(int socket, std::span<uint8_t> destination) {
  const int n = ::recv(toWinsock(socket), reinterpret_cast<char*>(destination.data()),
                       clampedLength(destination.size()), 0);
  if (n > 0) return {TransferStatus::Done, static_cast<size_t>(n)};
  if (n == 0) return {TransferStatus::PeerClosed, 0};
  return {wouldBlock(::WSAGetLastError()) ? TransferStatus::NothingNow : TransferStatus::Failed, 0};
}

TransferResult sendSome(int socket, std::span<const uint8_t> bytes) {
  WSABUF buffer{static_cast<ULONG>(clampedLength(bytes.size())),
                const_cast<char*>(reinterpret_cast<const char*>(bytes.data()))};
  DWORD sent = 0;
  const int status = ::WSASend(toWinsock(socket), &buffer, 1, &sent, 0, nullptr, nullptr);
  return sentResult(status, sent);
}

TransferResult sendGathered(int socket, const iovec* vectors, size_t count) {
  // The pieces of one gathered send (an output queue's runs and blocks).
  constexpr size_t kMaxPieces = kMaxGatheredPieces;
  WSABUF buffers[kMaxPieces];
  const size_t pieces = count < kMaxPieces ? count : kMaxPieces;
  for (size_t i = 0; i < pieces; ++i) {
    buffers[i].len = static_cast<ULONG>(clampedLength(vectors[i].iov_len));
    buffers[i].buf = static_cast<char*>(vectors[i].iov_base);
  }
  DWORD sent = 0;
  const int status = ::WSASend(toWinsock(socket), buffers, static_cast<DWORD>(pieces), &sent, 0, nullptr, nullptr);
  return sentResult(status, sent);
}

ConnectStatus startConnect(int socket, const sockaddr_in& address) {
  if (::connect(toWinsock(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return ConnectStatus::Connected;
  }
  return wouldBlock(::WSAGetLastError()) ? ConnectStatus::InProgress : ConnectStatus::Failed;
}

int connectError(int socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(toWinsock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return ::WSAGetLastError();
  }
  return error;
}

void shutdownBoth(int socket) { ::shutdown(toWinsock(socket), SD_BOTH); }

bool closeDescriptor(int socket) { return ::closesocket(toWinsock(socket)) == 0; }

// Windows has no per-process limit of sockets to raise: memory bounds
// them, and the connection limit bounds the server.
bool raiseOpenFileLimit() { return true; }

long openFileLimit() { return -1; }

bool reserveDescriptors(int, int) { return true; }

bool startSocketLibrary() {
  WSADATA data{};
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

bool stopSocketLibrary() { return ::WSACleanup() == 0; }
