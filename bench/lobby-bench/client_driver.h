// ClientDriver: one client thread of lobby-bench and the share of the
// clients it runs, all on one epoll set.
//
// The thread connects its clients as soon as it starts, at most
// handshakeLimit at a time (from connect() to the greeting's last reply), so
// thousands of clients connect quickly without overflowing the server's
// listen backlog; a limit of UINT32_MAX connects them all at once. Sockets
// are non-blocking and TCP_NODELAY; every client binds its own source
// address first. A readable socket is read with one recv of up to
// kReadBatchBytes, and every complete message in it is cut and handed on at
// once; only a message's unfinished tail is kept.
//
// Threads: addClient() before start(); post(), wake() and the counters from
// any thread; everything else on the driver's own thread only (from its
// ClientLogic or from posted tasks). The driver owns its clients and their
// sockets; stop() joins the thread and closes every socket.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lobby-bench/bench_client.h"
#include "lobby-bench/client_logic.h"
#include "lobby-bench/run_status.h"
#include "lobby-bench/wire_adapter.h"

namespace lobby_bench {

struct DriverSetup {
  const WireAdapter* adapter = nullptr;
  sockaddr_in server{};
  uint32_t handshakeLimit = 1;
  RunStatus* status = nullptr;
};

class ClientDriver {
 public:
  using Task = std::function<void(ClientDriver&)>;

  // One recv takes at most this much; a loopback socket rarely holds more.
  static constexpr size_t kReadBatchBytes = 64 * 1024;
  // Events taken from one wait.
  static constexpr int kEventsPerWait = 512;
  // A thread with no deadline still looks at its stop flag this often.
  static constexpr int64_t kLongestWaitNs = 100'000'000;

  explicit ClientDriver(const DriverSetup& setup);
  ~ClientDriver();
  ClientDriver(const ClientDriver&) = delete;
  ClientDriver& operator=(const ClientDriver&) = delete;

  // REQUIRES: before start().
  void addClient(uint32_t index, uint32_t address, ClientRole role);
  // Opens the epoll set and starts the thread; false with the reason.
  bool start(std::string& problem);
  // Ends the thread and closes every socket. Idempotent.
  void stop();

  // Runs task on the driver's thread at its next turn.
  void post(Task task);
  // Makes the thread take a turn now (after a change it should see).
  void wake();

  // Any thread.
  uint32_t readyCount() const { return ready_.load(std::memory_order_relaxed); }
  uint32_t closedCount() const { return closed_.load(std::memory_order_relaxed); }
  uint64_t bytesReceived() const { return bytesReceived_.load(std::memory_order_relaxed); }
  // When the last of its clients became ready (CLOCK_MONOTONIC ns; 0: none yet).
  int64_t lastReadyNs() const { return lastReadyNs_.load(std::memory_order_relaxed); }
  size_t clientCount() const { return clients_.size(); }

  // Driver thread only.
  // Installs the logic of the next step (nullptr: none). Installing one
  // also takes every socket of the thread out of delayed-ACK mode first.
  void setLogic(ClientLogic* logic);
  // Sends bytes now as far as the socket takes them, queues the rest.
  void send(BenchClient& client, std::span<const uint8_t> bytes);
  // Ends client's session: the adapter's goodbye, then the server's close;
  // without a goodbye the socket is closed at once.
  void leave(BenchClient& client);
  // The same with goodbye instead of the adapter's.
  void leaveWith(BenchClient& client, std::span<const uint8_t> goodbye);
  // Records a failure of the run for client and closes it.
  void fail(BenchClient& client, const std::string& what);
  BenchClient& clientAt(size_t position) { return clients_[position]; }
  const WireAdapter& adapter() const { return *setup_.adapter; }

 private:
  void run();
  void runTasks();
  // A client that has answered requests (its name, a join) is in the
  // kernel's interactive mode and delays its ACKs. On loopback a client's
  // receive work runs on the sending core: the delayed-ACK timers armed
  // there fire there, and each such ACK is sent and taken in on the
  // server's core, work that a client on another machine does on its own.
  // TCP_QUICKACK ends that mode for the clients of every server alike; a
  // client that never sends again stays out of it.
  void leaveDelayedAcks();
  void connectMore();
  void startConnect(BenchClient& client);
  void finishConnect(BenchClient& client);
  void handleEvent(BenchClient& client, uint32_t events);
  void readFrom(BenchClient& client);
  void cut(BenchClient& client, std::span<const uint8_t> bytes, int64_t receivedNs);
  long deliverAll(BenchClient& client, std::span<const uint8_t> bytes, int64_t receivedNs);
  void deliver(BenchClient& client, std::span<const uint8_t> message, int64_t receivedNs);
  void becomeReady(BenchClient& client);
  void flush(BenchClient& client);
  void watchWrite(BenchClient& client, bool on);
  void closeClient(BenchClient& client);
  bool handshaking(const BenchClient& client) const;

  DriverSetup setup_;
  std::vector<BenchClient> clients_;
  size_t nextToConnect_ = 0;
  uint32_t handshakesInFlight_ = 0;
  ClientLogic* logic_ = nullptr;
  int epoll_ = -1;
  int wakeFd_ = -1;
  std::vector<uint8_t> readBatch_;
  ByteBuffer greeting_;  // greetings and goodbyes are built here

  std::mutex tasksMutex_;
  std::vector<Task> tasks_;
  std::atomic<bool> hasTasks_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> ready_{0};
  std::atomic<uint32_t> closed_{0};
  std::atomic<uint64_t> bytesReceived_{0};
  std::atomic<int64_t> lastReadyNs_{0};
  std::thread thread_;
};

}  // namespace lobby_bench
