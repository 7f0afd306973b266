// lobby_fuzzer: the whole lobby, driven by a script of client steps, with
// the lobby's table rules checked after every pass.
//
// Each input is a fresh lobby (LAN, its own listener) and up to
// kClientCount clients, each on its own IPv4 address, whose connections are
// socket pairs recorded with addConnection() as an accepted connection
// would be. The real network passes carry the bytes both ways and the real
// lobby pass handles them. Time is the lobby's own clock, except that the
// "time" step forgets lost users as if their 30 s had run out.
//
// Script: a sequence of at most kMaxSteps steps. A step's first byte names a
// client (bits 0-2) and an action (bits 3-5); a step whose bytes run out
// uses what is there.
//   0 connect     admitted as the listener admits (connection limit, one
//                 record per address, closed ones not yet purged included)
//   1 frame       type T, length N, then N payload bytes: one whole frame
//   2 raw         length N, then N bytes as they are (framing up to the input)
//   3 close       the client closes its end
//   4 abort       the server's pending output is sent, and the client closes
//                 without reading it (the server's receive then fails)
//   5 half-close  the client stops sending and still reads
//   6 time        every lost user's reconnect time runs out
//   7 fetch       the next pass ends with 1 to 3 network passes without the
//                 lobby, as a master-list exchange runs them
// After each step passes run while a frame or output waits, at most
// kMaxPassesPerStep; after each pass the peers' ends are drained.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/frame.h"
#include "lobby/lobby_invariants.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

// The client number fits 3 bits of a step's first byte.
constexpr int kClientCount = 8;
// The listener counts as one connection, so at most 6 clients are admitted
// and the limit is reached with clients to spare.
constexpr int kMaxConnections = 7;
// Bounds the work of one input: steps, and passes after each step.
constexpr size_t kMaxSteps = 64;
constexpr int kMaxPassesPerStep = 8;
constexpr int kMaxFetchPasses = 3;
// One read of a peer's end takes at most this much of what the server sent.
constexpr size_t kDrainChunkBytes = 64 * 1024;

enum Action : uint8_t { Connect, SendFrame, SendRaw, Close, Abort, HalfClose, TimePasses, Fetch };

// The bytes of one input, taken from the front; past the end they read as 0
// and spans come out short.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return done() ? 0 : data_[at_++]; }
  std::vector<uint8_t> bytes(size_t count) {
    const size_t taken = std::min(count, size_ - std::min(at_, size_));
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + taken);
    at_ += taken;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class LobbySession {
 public:
  LobbySession() {
    server_.serverType = LAN;
    server_.port = 0;
    server_.maxConnections = kMaxConnections;
    if (!server_.openLobby()) std::abort();
    net_.setAccepting(true);
  }
  ~LobbySession() {
    server_.closeLobby(false);
    for (int& end : ends_) closeEnd(end);
  }
  LobbySession(const LobbySession&) = delete;
  LobbySession& operator=(const LobbySession&) = delete;

  void run(Script& script) {
    for (size_t step = 0; step < kMaxSteps && !script.done(); ++step) {
      const uint8_t head = script.byte();
      const int client = head & 7;
      int fetchPasses = 0;
      switch (static_cast<Action>((head >> 3) & 7)) {
        case Connect:
          connect(client);
          break;
        case SendFrame: {
          const uint8_t type = script.byte();
          const std::vector<uint8_t> payload = script.bytes(script.byte());
          const size_t length = payload.size() + kFrameHeaderBytes;
          std::vector<uint8_t> frame = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), type};
          frame.insert(frame.end(), payload.begin(), payload.end());
          send(client, frame);
          break;
        }
        case SendRaw:
          send(client, script.bytes(script.byte()));
          break;
        case Close:
          closeEnd(ends_[client]);
          break;
        case Abort:
          net_.selectPass(0);
          net_.writePass();
          closeEnd(ends_[client]);
          break;
        case HalfClose:
          if (ends_[client] >= 0) ::shutdown(ends_[client], SHUT_WR);
          break;
        case TimePasses:
          server_.forgetUsers(server_.timer.elapsed() + ServerManager::kReconnectGraceMs + 1);
          abortOnBrokenLobbyInvariants(server_, net_);
          break;
        case Fetch:
          fetchPasses = 1 + client % kMaxFetchPasses;
          break;
      }
      settle(fetchPasses);
    }
  }

 private:
  static sockaddr_in addressOf(int client) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(50000 + client));
    address.sin_addr.s_addr = htonl(0x7f000002u + static_cast<uint32_t>(client));  // 127.0.0.2 ...
    return address;
  }

  static void closeEnd(int& end) {
    if (end >= 0) ::close(end);
    end = -1;
  }

  // What the listener's admission decides for a new peer at this address.
  bool admits(const sockaddr_in& address) const {
    if (net_.connectionCount() >= net_.maxConnections()) return false;
    for (const auto& [socket, record] : net_.connections()) {
      if (record.address.sin_addr.s_addr == address.sin_addr.s_addr) return false;
    }
    return true;
  }

  void connect(int client) {
    const sockaddr_in address = addressOf(client);
    if (!admits(address)) return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
    closeEnd(ends_[client]);
    ends_[client] = pair[1];
    net_.addConnection(pair[0], address);
  }

  void send(int client, const std::vector<uint8_t>& bytes) {
    // A full socket buffer drops the rest, as a stalled client would wait.
    if (ends_[client] >= 0 && !bytes.empty()) (void)::send(ends_[client], bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  bool outputWaits() const {
    for (const auto& [socket, record] : net_.connections()) {
      if (!record.closed && record.output.unreadSize() > 0) return true;
    }
    return false;
  }

  void settle(int fetchPasses) {
    bool framesPending = false;
    for (int pass = 0; pass < kMaxPassesPerStep; ++pass) {
      this->pass(framesPending, pass == 0 ? fetchPasses : 0);
      if (!framesPending && !outputWaits()) break;
    }
  }

  // One main-loop pass with wait 0, then the passes of an exchange, the
  // check, and the peers reading what arrived.
  void pass(bool& framesPending, int fetchPasses) {
    net_.selectPass(0);
    net_.readPass();
    net_.writePass();
    server_.lobbyPass(framesPending);
    for (int i = 0; i < fetchPasses; ++i) {
      net_.selectPass(0);
      net_.writePass();
      net_.readPass();
    }
    abortOnBrokenLobbyInvariants(server_, net_);
    drain();
  }

  void drain() {
    for (const int end : ends_) {
      if (end < 0) continue;
      while (::recv(end, drainScratch_.data(), drainScratch_.size(), 0) > 0) {
      }
    }
  }

  NetManager net_;
  ServerManager server_{net_};
  std::array<int, kClientCount> ends_ = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<uint8_t> drainScratch_ = std::vector<uint8_t>(kDrainChunkBytes);
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log and the console lines would cost more than the lobby; both go
  // nowhere, unless LOBBY_FUZZ_LOG names a file for the log, to read what a
  // reproducer does. The fuzzer's own reports use standard error.
  const char* log = std::getenv("LOBBY_FUZZ_LOG");
  openLogFile(log != nullptr && *log != '\0' ? log : "/dev/null");
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(data, size);
  LobbySession session;
  session.run(script);
  return 0;
}
