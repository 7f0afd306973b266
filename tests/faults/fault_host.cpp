/*
 * Plays a scripted TCP host for tests. The constructor opens the listener and starts an accept
 * thread, which gives each connection a thread running serve. That thread asks the script what to
 * do, reads and records one request line, asks again with that line, then acts out the chosen
 * fault. The threads share the stop flag, which every wait polls in short slices, and the
 * mutex-guarded list of request lines, which tests read while connections are running.
 */
#include "faults/fault_host.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Every wait of the host's threads is cut into slices this long, so the
// stop flag is seen soon.
constexpr int kSliceMs = 20;
// A request line is given this long to arrive.
constexpr int kRequestWaitMs = 5000;
constexpr size_t kChunkBytes = 4096;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Also true when poll reports only an error or hang-up, so the caller's next recv or send meets
// the failure and ends its loop.
bool ready(int fd, short events, int timeoutMs) {
  pollfd watched{fd, events, 0};
  return ::poll(&watched, 1, timeoutMs) > 0;
}

// Lingering switched on with a zero timeout makes close drop unsent data and send a reset instead
// of an orderly end.
void resetAndClose(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

}  // namespace

FaultHost::FaultHost(Script script, const std::string& address, uint16_t port) : script_(std::move(script)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  socklen_t length = sizeof bound;
  if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  // Reached only once every socket call has succeeded; otherwise listener_ stays -1, port_ stays 0
  // and no thread starts. Both are set before the thread, which uses listener_.
  listener_ = fd;
  port_ = ntohs(bound.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultHost::~FaultHost() {
  stop_ = true;
  // The acceptor goes first: it alone appends to connections_, which has no lock, so the loop
  // below walks a list that no longer changes.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> FaultHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FaultHost::waitForRequest(const std::string& text, int timeoutMs) const {
  const auto start = Clock::now();
  for (;;) {
    for (const std::string& line : requests()) {
      if (line.find(text) != std::string::npos) return true;
    }
    // Tested after the search, so a timeout of 0 still looks once.
    if (msSince(start) >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
}

void FaultHost::acceptLoop() {
  while (!stop_) {
    if (!ready(listener_, POLLIN, kSliceMs)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) connections_.emplace_back([this, connection] { serve(connection); });
  }
}

void FaultHost::serve(int connection) {
  // ResetAtOnce is decided before the request: the script sees an empty line.
  HostReply reply = script_("");
  if (reply.fault == HostFault::ResetAtOnce) {
    resetAndClose(connection);
    return;
  }
  const std::string line = readRequestLine(connection);
  {
    // The lock ends before the script runs, so a script may call requests(). The line is recorded
    // before the reply, so waitForRequest can return while the answer is still pending.
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
  }
  reply = script_(line);
  switch (reply.fault) {
    case HostFault::ResetAtOnce:
    case HostFault::ResetAfterRequest:
      resetAndClose(connection);
      return;
    case HostFault::Silent:
      pause(kConnectionLimitMs);
      break;
    case HostFault::Answer:
      if (pause(reply.delayMs)) sendAll(connection, reply.bytes);
      break;
    case HostFault::Drip: {
      const auto start = Clock::now();
      for (size_t next = 0; !reply.bytes.empty() && msSince(start) < kConnectionLimitMs; ++next) {
        if (!pause(reply.delayMs)) break;
        // Wraps around: "ab" goes out as a, b, a, b.
        const char byte = reply.bytes[next % reply.bytes.size()];
        if (::send(connection, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
            errno != EWOULDBLOCK) {
          break;  // the peer has gone
        }
      }
      break;
    }
    case HostFault::Endless: {
      const auto start = Clock::now();
      if (!pause(reply.delayMs) || reply.bytes.empty()) break;
      while (!stop_ && msSince(start) < kConnectionLimitMs) {
        if (!ready(connection, POLLOUT, kSliceMs)) continue;
        // MSG_NOSIGNAL keeps a vanished peer from killing the test process with SIGPIPE;
        // MSG_DONTWAIT keeps a full buffer from blocking the thread past the stop flag.
        if (::send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN && errno != EWOULDBLOCK) {
          break;  // the peer has gone
        }
      }
      break;
    }
  }
  ::close(connection);
}

std::string FaultHost::readRequestLine(int connection) {
  std::string request;
  const auto start = Clock::now();
  while (!stop_ && request.find('\n') == std::string::npos && msSince(start) < kRequestWaitMs) {
    if (!ready(connection, POLLIN, kSliceMs)) continue;
    char chunk[kChunkBytes];
    const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    request.append(chunk, static_cast<size_t>(n));
  }
  // Without a line feed, find gives npos and everything received is returned, empty if nothing
  // came. A carriage return before the line feed stays.
  return request.substr(0, request.find('\n'));
}

// Sleeps whole slices, so 50 ms takes at least three, 60 ms; 0 returns at once. False means the
// host is stopping.
bool FaultHost::pause(int ms) const {
  const auto start = Clock::now();
  while (!stop_ && msSince(start) < ms) std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  return !stop_;
}

void FaultHost::sendAll(int connection, const std::string& bytes) {
  const auto start = Clock::now();
  for (size_t sent = 0; sent < bytes.size() && !stop_ && msSince(start) < kConnectionLimitMs;) {
    if (!ready(connection, POLLOUT, kSliceMs)) continue;
    const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    // A send may take only part: if 4096 of 10000 bytes go, the next starts at offset 4096 with
    // 5904 left.
    if (n > 0) sent += static_cast<size_t>(n);
  }
}
