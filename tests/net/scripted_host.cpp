/*
 * Answers connections one at a time on a background thread with whatever the script returns. The
 * constructor binds and listens before it starts that thread, so the port is known, and early
 * connects wait in the backlog. The thread polls in short slices to notice stop_, and shares
 * requests_ with the test's thread under mutex_.
 */
#include "net/scripted_host.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// Longest wait for a request, and for the peer to take a piece.
constexpr int kRequestWaitMs = 3000;
// Applies to each send call; a blocked send does not look at stop_, so the destructor's join may
// wait this long for it.
constexpr int kSendTimeoutSeconds = 15;
constexpr int kAcceptPollMs = 20;
constexpr int kPiecePauseMs = 30;
// What follows the request line at once counts as part of the request.
constexpr int kTrailingWaitMs = 50;

// Binds without listening. The address's port stays 0, so the kernel picks one and getsockname
// reads it back; on failure returns -1 and leaves port as it was.
int openLoopbackListener(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool readable(int fd, int timeoutMs) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, timeoutMs) > 0;
}

}  // namespace

ScriptedHost::ScriptedHost(Script script) : script_(std::move(script)) {
  listener_ = openLoopbackListener(port_);
  if (listener_ >= 0 && ::listen(listener_, 16) == 0) thread_ = std::thread([this] { serve(); });
}

ScriptedHost::~ScriptedHost() {
  stop_ = true;
  // Join before closing: serve() polls listener_ until it sees stop_.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> ScriptedHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedHost::serve() {
  while (!stop_) {
    if (!readable(listener_, kAcceptPollMs)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void ScriptedHost::answer(int connection) {
  const timeval sendTimeout{kSendTimeoutSeconds, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

  std::string request;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
  char chunk[4096];
  bool lineEnded = false;
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    // Before the line feed a quiet slice only rechecks stop_ and the deadline; after it, 50 ms of
    // quiet ends the request.
    if (!readable(connection, lineEnded ? kTrailingWaitMs : kAcceptPollMs)) {
      if (lineEnded) break;
      continue;
    }
    const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    request.append(chunk, static_cast<size_t>(n));
    lineEnded = request.find('\n') != std::string::npos;
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before any piece is sent, so a client that has its answer finds its request here. A
    // peer that closes without sending adds an empty string.
    requests_.push_back(request);
  }

  // Without a line feed, find gives npos and substr takes everything received.
  std::string line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::vector<std::string> pieces = script_(line);
  for (size_t i = 0; i < pieces.size() && !stop_; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPiecePauseMs));
    for (size_t sent = 0; sent < pieces[i].size();) {
      // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
      // test process.
      const ssize_t n = ::send(connection, pieces[i].data() + sent, pieces[i].size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
}

uint16_t closedPort() {
  uint16_t port = 0;
  const int fd = openLoopbackListener(port);
  if (fd >= 0) ::close(fd);
  return port;
}
