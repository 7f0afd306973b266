// minimal-relay: the smallest relay that speaks the lobby's framing, the
// benchmark's measure of what any relay can reach on this machine.
//
//   minimal-relay PORT      listens on 127.0.0.1:PORT (0: any free port) and
//                           prints "listening on PORT" with the bound port
//
// One thread, one epoll set, non-blocking sockets. Every complete frame a
// connection sends is copied, unchanged, to every other connection's
// output; the complete frames of one read are copied together. When the
// events of one epoll_wait are handled, every connection given output is
// written once, directly; it waits for EPOLLOUT only when the socket took
// less than all of it. (Writing after each read instead costs a send per
// reader per sender: several times the system calls, and a relay slower
// than the servers it is the limit for.) A frame whose length is below its
// 3 header bytes closes its sender, and so does more queued output than
// kOutputCapBytes. SIGINT or SIGTERM ends the process with status 0.
// Nothing else: no rooms, no names, no state beyond the buffers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/frame.h"

namespace {

// A connection with more output queued than this is a slow consumer and is
// dropped, as the lobby drops its own.
constexpr size_t kOutputCapBytes = 4 * 1024 * 1024;
// One receive takes at most this much; the rest waits for the next event.
constexpr size_t kReadChunkBytes = 64 * 1024;
// Events taken from one epoll_wait.
constexpr int kEventBatch = 256;

struct Connection {
  bool open = false;
  bool watchingOutput = false;  // EPOLLOUT registered: the socket was full
  bool due = false;             // in Relay::due_: written when the batch ends
  size_t slot = 0;              // index in Relay::open_
  std::string input;            // bytes of an incomplete frame
  std::string output;           // queued bytes from outputStart on
  size_t outputStart = 0;
};

class Relay {
 public:
  bool start(uint16_t port);
  int run();

 private:
  void accept();
  void readFrom(int fd);
  void flush(int fd);
  void queue(int fd, const char* bytes, size_t count);
  void drop(int fd);
  void flushDue();
  void closeDropped();
  void watchOutput(int fd, bool on);

  int epoll_ = -1;
  int listener_ = -1;
  int signals_ = -1;
  std::vector<Connection> connections_;  // indexed by descriptor
  std::vector<int> open_;                // descriptors of open connections
  std::vector<int> due_;                 // given output in this batch
  std::vector<int> dropped_;             // closed at the end of the batch
  char scratch_[kReadChunkBytes];
};

// A failed call that is no failure of the connection: retried on the next event.
bool tryAgain(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The byte count of the complete frames at the front of input. malformed
// tells that the next frame has a length below its header; the frames
// before it still count.
size_t completeFrames(const char* input, size_t count, bool& malformed) {
  size_t at = 0;
  malformed = false;
  while (count - at >= 2) {
    const size_t length = static_cast<uint8_t>(input[at]) | static_cast<uint8_t>(input[at + 1]) << 8;
    if (length < kFrameHeaderBytes) {
      malformed = true;
      break;
    }
    if (count - at < length) break;
    at += length;
  }
  return at;
}

bool Relay::start(uint16_t port) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) return false;
  signals_ = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (signals_ < 0 || epoll_ < 0 || listener_ < 0) return false;
  const int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, SOMAXCONN) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  for (const int fd : {listener_, signals_}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  }
  std::printf("listening on %u\n", ntohs(address.sin_port));
  return true;
}

int Relay::run() {
  epoll_event events[kEventBatch];
  for (;;) {
    const int ready = epoll_wait(epoll_, events, kEventBatch, -1);
    if (ready < 0 && errno != EINTR) {
      std::perror("epoll_wait");
      return 1;
    }
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signals_) return 0;
      if (fd == listener_) {
        accept();
        continue;
      }
      if (!connections_[fd].open) continue;  // dropped earlier in this batch
      if (events[i].events & EPOLLOUT) flush(fd);
      if (connections_[fd].open && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) readFrom(fd);
    }
    flushDue();
    closeDropped();
  }
}

void Relay::accept() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (!tryAgain(errno)) std::perror("accept4");
      return;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
      close(fd);
      continue;
    }
    if (static_cast<size_t>(fd) >= connections_.size()) connections_.resize(fd + 1);
    connections_[fd] = Connection{};
    connections_[fd].open = true;
    connections_[fd].slot = open_.size();
    open_.push_back(fd);
  }
}

// One receive; the complete frames it finishes go to every other
// connection, the incomplete rest waits in the sender's input.
void Relay::readFrom(int fd) {
  const ssize_t got = recv(fd, scratch_, sizeof scratch_, 0);
  if (got <= 0) {
    if (got == 0 || !tryAgain(errno)) drop(fd);
    return;
  }
  Connection& sender = connections_[fd];
  const char* bytes = scratch_;
  size_t count = static_cast<size_t>(got);
  if (!sender.input.empty()) {
    sender.input.append(scratch_, count);
    bytes = sender.input.data();
    count = sender.input.size();
  }
  bool malformed = false;
  const size_t complete = completeFrames(bytes, count, malformed);
  if (complete > 0) {
    for (const int other : open_) {
      if (other != fd && connections_[other].open) queue(other, bytes, complete);
    }
  }
  if (malformed) {
    drop(fd);
  } else if (bytes == scratch_) {
    sender.input.assign(scratch_ + complete, count - complete);
  } else {
    sender.input.erase(0, complete);
  }
}

// Queues bytes for fd; they are written when the batch ends, or on
// EPOLLOUT while the socket is full.
void Relay::queue(int fd, const char* bytes, size_t count) {
  Connection& reader = connections_[fd];
  if (reader.output.size() - reader.outputStart + count > kOutputCapBytes) {
    drop(fd);
    return;
  }
  reader.output.append(bytes, count);
  if (!reader.due && !reader.watchingOutput) {
    reader.due = true;
    due_.push_back(fd);
  }
}

void Relay::flushDue() {
  for (const int fd : due_) {
    connections_[fd].due = false;
    if (connections_[fd].open) flush(fd);
  }
  due_.clear();
}

// Writes what the socket takes of the queued output; waits for EPOLLOUT
// only while some is left.
void Relay::flush(int fd) {
  Connection& reader = connections_[fd];
  const size_t waiting = reader.output.size() - reader.outputStart;
  const ssize_t sent = send(fd, reader.output.data() + reader.outputStart, waiting, MSG_NOSIGNAL);
  if (sent < 0 && !tryAgain(errno)) {
    drop(fd);
    return;
  }
  reader.outputStart += sent > 0 ? static_cast<size_t>(sent) : 0;
  const bool left = reader.outputStart < reader.output.size();
  if (!left) {
    reader.output.clear();
    reader.outputStart = 0;
  } else if (reader.outputStart * 2 >= reader.output.size()) {
    // The sent part is the larger: move the rest forward instead of growing.
    reader.output.erase(0, reader.outputStart);
    reader.outputStart = 0;
  }
  if (left != reader.watchingOutput) watchOutput(fd, left);
}

void Relay::watchOutput(int fd, bool on) {
  epoll_event event{};
  event.events = EPOLLIN | (on ? EPOLLOUT : 0u);
  event.data.fd = fd;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
  connections_[fd].watchingOutput = on;
}

// Marks the connection closed. It leaves open_ and its descriptor is closed
// when the batch ends, so neither a walk over open_ nor a later event of
// the same batch meets a removed entry or a reused number.
void Relay::drop(int fd) {
  Connection& gone = connections_[fd];
  if (!gone.open) return;
  gone.open = false;
  dropped_.push_back(fd);
}

void Relay::closeDropped() {
  for (const int fd : dropped_) {
    const size_t slot = connections_[fd].slot;
    open_[slot] = open_.back();
    connections_[open_[slot]].slot = slot;
    open_.pop_back();
    close(fd);
    connections_[fd] = Connection{};
  }
  dropped_.clear();
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long port = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 2 || *end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "usage: %s PORT   (0: any free port)\n", argc > 0 ? argv[0] : "minimal-relay");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Relay relay;
  if (!relay.start(static_cast<uint16_t>(port))) {
    std::perror("minimal-relay: cannot listen");
    return 1;
  }
  return relay.run();
}
