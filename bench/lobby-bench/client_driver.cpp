#include "lobby-bench/client_driver.h"

#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lobby-bench/client_addresses.h"
#include "lobby-bench/monotonic_clock.h"

namespace lobby_bench {
namespace {

// EINTR belongs here because nothing was transferred and the connection is intact: epoll will
// report the socket again, and send() queues the bytes.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The socket address holds network byte order while addressText wants host order, hence the
// conversions.
std::string serverText(const sockaddr_in& server) {
  return addressText(ntohl(server.sin_addr.s_addr)) + ":" + std::to_string(ntohs(server.sin_port));
}

// epoll_pwait2 waits with nanosecond precision, which paced senders need;
// kernels before 5.11 lack it and get epoll_wait, rounded up to 1 ms.
int waitForEvents(int epoll, epoll_event* events, int capacity, int64_t waitNs) {
  // Shared by all client threads. Relaxed order is enough: a thread that still sees true only
  // makes one more failing call.
  static std::atomic<bool> precise{true};
  if (precise.load(std::memory_order_relaxed)) {
    const timespec timeout{static_cast<time_t>(waitNs / kNanosPerSecond), static_cast<long>(waitNs % kNanosPerSecond)};
    const int n = ::epoll_pwait2(epoll, events, capacity, &timeout, nullptr);
    // Only ENOSYS falls back; other errors, EINTR among them, go to run() with errno intact.
    if (n >= 0 || errno != ENOSYS) return n;
    precise.store(false, std::memory_order_relaxed);
  }
  // Rounding up turns 200,000 ns into 1 ms; rounding down would give 0 and spin until the
  // deadline. A wait of 0 stays 0.
  return ::epoll_wait(epoll, events, capacity, static_cast<int>((waitNs + kNanosPerMilli - 1) / kNanosPerMilli));
}

}  // namespace

ClientDriver::ClientDriver(const DriverSetup& setup) : setup_(setup) {}

// The thread uses both descriptors, so it is joined before they are closed.
ClientDriver::~ClientDriver() {
  stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (epoll_ >= 0) ::close(epoll_);
}

// Call before start(): the client thread walks clients_ without a lock, and epoll keeps pointers
// to its elements.
void ClientDriver::addClient(uint32_t index, uint32_t address, ClientRole role) {
  BenchClient& client = clients_.emplace_back();
  client.index = index;
  client.address = address;
  client.role = role;
}

// The thread starts last, when everything it uses exists. On failure the descriptors already
// opened are left to the destructor.
bool ClientDriver::start(std::string& problem) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event wakeEvent{};
  wakeEvent.events = EPOLLIN;
  // A null pointer marks the wake event; the events of sockets carry their BenchClient.
  wakeEvent.data.ptr = nullptr;
  if (epoll_ < 0 || wakeFd_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &wakeEvent) != 0) {
    problem = std::string("cannot make a client thread's epoll set: ") + std::strerror(errno);
    return false;
  }
  readBatch_.resize(kReadBatchBytes);
  thread_ = std::thread([this] { run(); });
  return true;
}

// Can be called again: the second call finds no thread to join. The flag is set before the wake,
// so the loop sees it when it comes round.
void ClientDriver::stop() {
  stopping_.store(true, std::memory_order_release);
  if (!thread_.joinable()) return;
  wake();
  thread_.join();
  // After the join this thread may touch the clients. These closes are not added to closed_.
  for (BenchClient& client : clients_) {
    if (client.fd >= 0) ::close(client.fd);
    client.fd = -1;
    client.state = ClientState::Closed;
  }
}

// Callable from any thread; the task runs on the client thread, in the order posted. The flag
// changes under the same lock as the list, so the two agree.
void ClientDriver::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    tasks_.push_back(std::move(task));
    hasTasks_.store(true, std::memory_order_release);
  }
  wake();
}

void ClientDriver::wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never, in practice) still leaves the thread awake.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

// The list is swapped out and run without the lock, so a task may itself call post() without a
// deadlock; what it posts runs on a later turn.
void ClientDriver::runTasks() {
  std::vector<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    tasks.swap(tasks_);
    hasTasks_.store(false, std::memory_order_release);
  }
  for (Task& task : tasks) task(*this);
}

void ClientDriver::setLogic(ClientLogic* logic) {
  if (logic != nullptr) leaveDelayedAcks();
  logic_ = logic;
}

void ClientDriver::leaveDelayedAcks() {
  const int one = 1;
  for (const BenchClient& client : clients_) {
    if (client.fd >= 0) ::setsockopt(client.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
}

void ClientDriver::run() {
  // Paced senders wake at their frames' scheduled times; the default 50 us
  // of timer slack would show up in every delay measured from them.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  epoll_event events[kEventsPerWait];
  while (!stopping_.load(std::memory_order_acquire)) {
    if (hasTasks_.load(std::memory_order_acquire)) runTasks();
    connectMore();
    const int64_t now = monotonicNs();
    const int64_t deadline = logic_ != nullptr ? logic_->onTurn(now, *this) : ClientLogic::kNoDeadline;
    // A deadline already past gives a negative difference, clamped to 0: the sockets are polled
    // without sleeping. The upper clamp bounds the sleep however far off the deadline is.
    const int64_t waitNs = std::clamp(deadline == ClientLogic::kNoDeadline ? kLongestWaitNs : deadline - now,
                                      int64_t{0}, kLongestWaitNs);
    const int n = waitForEvents(epoll_, events, kEventsPerWait, waitNs);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Ends the thread; its sockets stay open until stop() closes them.
      setup_.status->fail(std::string("a client thread cannot wait for its sockets: ") + std::strerror(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        uint64_t count = 0;
        // Reading resets the counter to 0. Left unread, the event would be reported again at once
        // on every wait.
        [[maybe_unused]] const ssize_t taken = ::read(wakeFd_, &count, sizeof count);
        continue;
      }
      handleEvent(*static_cast<BenchClient*>(events[i].data.ptr), events[i].events);
    }
  }
}

// nextToConnect_ only moves forward, so each client gets one attempt. With a limit of 2 and three
// clients, the third starts once one of the others is ready or closed. After a failure anywhere in
// the run no new connection is opened.
void ClientDriver::connectMore() {
  while (nextToConnect_ < clients_.size() && handshakesInFlight_ < setup_.handshakeLimit &&
         !setup_.status->failed()) {
    BenchClient& client = clients_[nextToConnect_++];
    // A client told to leave while still Waiting is Closed by now and is passed over.
    if (client.state == ClientState::Waiting) startConnect(client);
  }
}

// These are the states that hold a slot in handshakesInFlight_; startConnect takes it, and
// becomeReady or closeClient gives it back.
bool ClientDriver::handshaking(const BenchClient& client) const {
  return client.state == ClientState::Connecting || client.state == ClientState::Greeting;
}

void ClientDriver::startConnect(BenchClient& client) {
  client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (client.fd < 0) {
    fail(client, std::string("cannot open a socket: ") + std::strerror(errno));
    return;
  }
  // State and count change together. When socket() fails above, the client is still Waiting, so
  // closeClient gives back no slot that was never taken.
  client.state = ClientState::Connecting;
  ++handshakesInFlight_;
  const int one = 1;
  // The port is picked at connect(), per source address, so ten thousand
  // clients do not exhaust one ephemeral port range.
  ::setsockopt(client.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  ::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(client.address);
  if (::bind(client.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    fail(client, std::string("cannot bind its address: ") + std::strerror(errno));
    return;
  }
  const bool connected =
      ::connect(client.fd, reinterpret_cast<const sockaddr*>(&setup_.server), sizeof setup_.server) == 0;
  if (!connected && errno != EINPROGRESS) {
    fail(client, "cannot connect to " + serverText(setup_.server) + ": " + std::strerror(errno));
    return;
  }
  epoll_event event{};
  // Writability is how epoll reports that a pending connect has ended, well or badly.
  event.events = EPOLLIN | EPOLLOUT;
  event.data.ptr = &client;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, client.fd, &event) != 0) {
    fail(client, std::string("cannot watch its socket: ") + std::strerror(errno));
    return;
  }
  client.watchingWrite = true;
  // Must come after the socket joins the epoll set, because finishConnect modifies that entry.
  if (connected) finishConnect(client);
}

void ClientDriver::finishConnect(BenchClient& client) {
  int error = 0;
  socklen_t size = sizeof error;
  // SO_ERROR holds the outcome of a connect that ended in the background; 0 means connected.
  if (::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    fail(client, "cannot connect to " + serverText(setup_.server) + ": " + std::strerror(error));
    return;
  }
  client.state = ClientState::Greeting;
  // A connected socket is nearly always writable, so leaving the watch on would wake the loop
  // without end. It comes before send(), which may need to switch it on again.
  watchWrite(client, false);
  greeting_.clear();
  client.awaitedReplies = setup_.adapter->appendGreeting(client.address, client.role, greeting_);
  send(client, greeting_.unread());
  // send() may have failed and closed the client, hence the state test. A protocol whose greeting
  // expects no reply is ready right away.
  if (client.state == ClientState::Greeting && client.awaitedReplies == 0) becomeReady(client);
}

void ClientDriver::handleEvent(BenchClient& client, uint32_t events) {
  // A client can be closed while events of the same batch still name it.
  if (client.state == ClientState::Closed) return;
  if (client.state == ClientState::Connecting) {
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) finishConnect(client);
    return;
  }
  // Errors and hang-ups go through recv too, which yields the reason that readFrom reports.
  if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) readFrom(client);
  if (client.state != ClientState::Closed && (events & EPOLLOUT) != 0) flush(client);
}

void ClientDriver::readFrom(BenchClient& client) {
  // One read per event, so a busy client cannot hold the thread; bytes left in the socket make
  // epoll report it again.
  const ssize_t n = ::recv(client.fd, readBatch_.data(), readBatch_.size(), 0);
  if (n > 0) {
    bytesReceived_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    cut(client, {readBatch_.data(), static_cast<size_t>(n)}, monotonicNs());
    return;
  }
  if (n < 0 && wouldBlock(errno)) return;
  // The server closing after a goodbye is the expected end; in other states it counts as a
  // failure.
  if (n == 0 && client.state == ClientState::Leaving) {
    closeClient(client);
    return;
  }
  const std::string reason = n == 0 ? "closed by the server" : std::strerror(errno);
  fail(client, client.state == ClientState::Greeting ? reason + " before it was answered" : reason);
}

// Splits the stream into messages and keeps an unfinished tail in pending. With messages of 10
// bytes, 25 arriving bytes deliver two and store 5; the next 5 complete the third.
void ClientDriver::cut(BenchClient& client, std::span<const uint8_t> bytes, int64_t receivedNs) {
  if (client.pending.unreadSize() == 0) {
    // The usual case: whole messages, parsed where they were read.
    const long used = deliverAll(client, bytes, receivedNs);
    if (used >= 0 && client.state != ClientState::Closed && static_cast<size_t>(used) < bytes.size()) {
      client.pending.append(bytes.subspan(static_cast<size_t>(used)));
    }
    return;
  }
  client.pending.append(bytes);
  const long used = deliverAll(client, client.pending.unread(), receivedNs);
  // skip(0) would take everything: only a positive count is skipped.
  if (used > 0 && client.state != ClientState::Closed) client.pending.skip(static_cast<size_t>(used));
  // Cleared here rather than in closeClient, which deliverAll can trigger while its spans still
  // point into pending.
  if (client.state == ClientState::Closed) client.pending.clear();
}

// Returns the bytes consumed, or -1 after closing the client over bytes that fit no message. A
// length of 0 means the message is incomplete. The state is tested on each pass because a handler
// may close the client.
long ClientDriver::deliverAll(BenchClient& client, std::span<const uint8_t> bytes, int64_t receivedNs) {
  size_t at = 0;
  while (at < bytes.size() && client.state != ClientState::Closed) {
    const long length = setup_.adapter->messageLength(bytes.subspan(at));
    if (length == 0) break;
    if (length < 0) {
      fail(client, "the server sent bytes that are no message of its protocol");
      return -1;
    }
    deliver(client, bytes.subspan(at, static_cast<size_t>(length)), receivedNs);
    at += static_cast<size_t>(length);
  }
  return static_cast<long>(at);
}

void ClientDriver::deliver(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs) {
  if (client.state == ClientState::Ready) {
    if (logic_ != nullptr) logic_->onMessage(client, message, receivedNs, *this);
    return;
  }
  if (client.state != ClientState::Greeting) return;  // leaving: drained
  switch (setup_.adapter->classifyGreetingReply(message)) {
    case GreetingReply::Accepted:
      // With two replies awaited, the second accepted one makes the client ready; unrelated
      // messages do not count.
      if (--client.awaitedReplies == 0) becomeReady(client);
      break;
    case GreetingReply::Refused:
      fail(client, setup_.adapter->refusalText(message));
      break;
    case GreetingReply::Unrelated:
      break;
  }
}

void ClientDriver::becomeReady(BenchClient& client) {
  client.state = ClientState::Ready;
  // Frees a slot, which connectMore fills on the next turn.
  --handshakesInFlight_;
  lastReadyNs_.store(monotonicNs(), std::memory_order_relaxed);
  ready_.fetch_add(1, std::memory_order_relaxed);
  if (logic_ != nullptr) logic_->onReady(client, *this);
}

// May close the client on an error, so callers test its state afterwards. If the socket takes 600
// of 1000 bytes, the other 400 are queued.
void ClientDriver::send(BenchClient& client, std::span<const uint8_t> bytes) {
  if (client.fd < 0 || bytes.empty()) return;
  size_t sent = 0;
  // Writes directly only when nothing is queued; otherwise the new bytes would overtake older
  // ones.
  if (client.output.unreadSize() == 0) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the process by default.
    const ssize_t n = ::send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && !wouldBlock(errno)) {
      fail(client, std::string("cannot send: ") + std::strerror(errno));
      return;
    }
    sent = n > 0 ? static_cast<size_t>(n) : 0;
    if (sent == bytes.size()) return;
  }
  client.output.append(bytes.subspan(sent));
  if (!client.watchingWrite) watchWrite(client, true);
}

void ClientDriver::flush(BenchClient& client) {
  const auto unread = client.output.unread();
  if (unread.empty()) {
    watchWrite(client, false);
    return;
  }
  const ssize_t n = ::send(client.fd, unread.data(), unread.size(), MSG_NOSIGNAL);
  if (n < 0) {
    if (!wouldBlock(errno)) fail(client, std::string("cannot send: ") + std::strerror(errno));
    return;
  }
  // The guard matters because skip(0) would drop the whole queue.
  if (n > 0) client.output.skip(static_cast<size_t>(n));
  if (client.output.unreadSize() == 0) watchWrite(client, false);
}

void ClientDriver::watchWrite(BenchClient& client, bool on) {
  epoll_event event{};
  // EPOLL_CTL_MOD replaces the whole entry, so reading and the client pointer are given again each
  // time.
  event.events = EPOLLIN | (on ? EPOLLOUT : 0u);
  event.data.ptr = &client;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, client.fd, &event);
  client.watchingWrite = on;
}

void ClientDriver::leave(BenchClient& client) {
  greeting_.clear();
  setup_.adapter->appendGoodbye(greeting_);
  leaveWith(client, greeting_.unread());
}

// What leaving means depends on the state, and a second call does nothing.
void ClientDriver::leaveWith(BenchClient& client, std::span<const uint8_t> goodbye) {
  switch (client.state) {
    case ClientState::Closed:
    case ClientState::Leaving:
      return;
    // There is no socket yet, but the client still counts as closed, so a wait on that total can
    // finish.
    case ClientState::Waiting:
      client.state = ClientState::Closed;
      closed_.fetch_add(1, std::memory_order_relaxed);
      return;
    case ClientState::Connecting:
    case ClientState::Greeting:
      // No goodbye in mid-handshake; closeClient also frees the slot.
      closeClient(client);
      return;
    case ClientState::Ready:
      break;
  }
  if (goodbye.empty()) {
    closeClient(client);
    return;
  }
  send(client, goodbye);
  // send() may have closed the client, and setting Leaving then would bring a closed client back.
  if (client.state == ClientState::Ready) client.state = ClientState::Leaving;
}

// One client's failure fails the whole run through the shared status. The client is Closed on
// return.
void ClientDriver::fail(BenchClient& client, const std::string& what) {
  setup_.status->fail("client " + addressText(client.address) + ": " + what);
  closeClient(client);
}

void ClientDriver::closeClient(BenchClient& client) {
  if (client.state == ClientState::Closed) return;
  // Must precede the state change, since handshaking() reads the state.
  if (handshaking(client)) --handshakesInFlight_;
  if (client.fd >= 0) ::close(client.fd);  // leaves the epoll set with it
  client.fd = -1;
  client.state = ClientState::Closed;
  client.output.clear();
  closed_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace lobby_bench
