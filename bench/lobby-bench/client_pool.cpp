#include "lobby-bench/client_pool.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "lobby-bench/client_addresses.h"
#include "lobby-bench/monotonic_clock.h"

namespace lobby_bench {
namespace {

void pause() { std::this_thread::sleep_for(std::chrono::nanoseconds(ClientPool::kPollNs)); }

}  // namespace

ClientPool::ClientPool(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status,
                       uint32_t clients, RoleOf roleOf)
    : options_(options), status_(status), clients_(clients) {
  DriverSetup setup;
  setup.adapter = &adapter;
  setup.server.sin_family = AF_INET;
  setup.server.sin_port = htons(options.port);
  setup.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  setup.status = &status;
  const uint32_t threads = std::clamp<uint32_t>(options.threads, 1, std::max<uint32_t>(clients, 1));
  // Without a cap every thread connects all its clients before it first
  // waits: the whole crowd is at the listener at once.
  setup.handshakeLimit =
      options.handshakes == 0 ? UINT32_MAX : std::max<uint32_t>(1, options.handshakes / threads);
  for (uint32_t t = 0; t < threads; ++t) drivers_.push_back(std::make_unique<ClientDriver>(setup));
  for (uint32_t i = 0; i < clients; ++i) {
    driverOf(i).addClient(i, clientAddress(options.firstAddress, i), roleOf ? roleOf(i) : ClientRole::Plain);
  }
}

bool ClientPool::start() {
  for (auto& driver : drivers_) {
    std::string problem;
    // Drivers started before a failing one keep running until stop().
    if (!driver->start(problem)) {
      status_.fail(problem);
      return false;
    }
  }
  return true;
}

void ClientPool::stop() {
  for (auto& driver : drivers_) driver->stop();
}

void ClientPool::postAll(const ClientDriver::Task& task) {
  for (auto& driver : drivers_) driver->post(task);
}

bool ClientPool::installLogics(const std::vector<ClientLogic*>& logics) {
  // Shared ownership, because the wait below can give up before every task has run; a late task
  // must still find a live counter.
  auto installed = std::make_shared<std::atomic<uint32_t>>(0);
  for (size_t t = 0; t < drivers_.size(); ++t) {
    drivers_[t]->post([logic = logics[t], installed](ClientDriver& driver) {
      driver.setLogic(logic);
      installed->fetch_add(1, std::memory_order_release);
    });
  }
  return waitFor("client threads ready for the next step",
                 [installed] { return installed->load(std::memory_order_acquire); }, drivers_.size());
}

template <typename Read>
auto ClientPool::sum(Read read) const {
  // The total takes the type of the counter read, so byte sums stay 64 bits wide. The counters are
  // read one after another while threads run, so the sum is no snapshot of one instant.
  decltype(read(*drivers_.front())) total = 0;
  for (const auto& driver : drivers_) total += read(*driver);
  return total;
}

uint32_t ClientPool::readyCount() const {
  return sum([](const ClientDriver& driver) { return driver.readyCount(); });
}

uint32_t ClientPool::closedCount() const {
  return sum([](const ClientDriver& driver) { return driver.closedCount(); });
}

uint64_t ClientPool::bytesReceived() const {
  return sum([](const ClientDriver& driver) { return driver.bytesReceived(); });
}

int64_t ClientPool::lastReadyNs() const {
  int64_t last = 0;
  // A driver with no ready client reports 0, which the maximum ignores.
  for (const auto& driver : drivers_) last = std::max(last, driver->lastReadyNs());
  return last;
}

void ClientPool::progressLine(const std::string& text) const {
  if (!options_.quiet) std::fprintf(stderr, "lobby-bench: %s\n", text.c_str());
}

ClientPool::WaitEnd ClientPool::follow(const std::string& what, const std::function<uint64_t()>& count,
                                      uint64_t goal) {
  uint64_t seen = count();
  int64_t movedAt = monotonicNs();
  int64_t nextProgress = movedAt + kProgressEveryNs;
  while (seen < goal) {
    if (status_.failed()) return WaitEnd::Failed;
    pause();
    const int64_t now = monotonicNs();
    const uint64_t current = count();
    if (current != seen) {
      seen = current;
      // Any change restarts the stall clock, so the limit bounds the gap between two changes and
      // not the whole wait.
      movedAt = now;
    } else if (now - movedAt > kStallLimitNs) {
      stalledText_ = what + ": " + std::to_string(seen) + " of " + std::to_string(goal) + " after " +
                     std::to_string(kStallLimitNs / kNanosPerSecond) + " s without progress";
      return WaitEnd::Stalled;
    }
    if (now >= nextProgress) {
      progressLine(what + ": " + std::to_string(seen) + " of " + std::to_string(goal));
      nextProgress = now + kProgressEveryNs;
    }
  }
  // A failure wins even when the goal was reached.
  return status_.failed() ? WaitEnd::Failed : WaitEnd::Reached;
}

bool ClientPool::waitFor(const std::string& what, const std::function<uint64_t()>& count, uint64_t goal) {
  const WaitEnd end = follow(what, count, goal);
  if (end == WaitEnd::Stalled) status_.fail(stalledText_);
  return end == WaitEnd::Reached;
}

bool ClientPool::watchFor(int64_t ns, const std::function<std::string()>& progress) {
  const int64_t end = monotonicNs() + ns;
  int64_t nextProgress = monotonicNs() + kProgressEveryNs;
  for (int64_t now = monotonicNs(); now < end; now = monotonicNs()) {
    if (status_.failed()) return false;
    // The last sleep is cut to the time left, so the watch does not overrun by a whole 10 ms step.
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(end - now, kPollNs * 10)));
    if (progress && monotonicNs() >= nextProgress) {
      progressLine(progress());
      // Advances from the planned time, not from now, so the lines keep their one-second rhythm.
      nextProgress += kProgressEveryNs;
    }
  }
  return !status_.failed();
}

bool ClientPool::waitQuiet(int64_t quietNs, int64_t limitNs) {
  const int64_t start = monotonicNs();
  uint64_t seen = bytesReceived();
  // Silence is counted from the call, so even an idle server costs the full quietNs.
  int64_t movedAt = start;
  for (int64_t now = start; now - movedAt < quietNs; now = monotonicNs()) {
    if (status_.failed() || now - start > limitNs) return false;
    std::this_thread::sleep_for(std::chrono::nanoseconds(kPollNs * 10));
    const uint64_t current = bytesReceived();
    if (current != seen) {
      seen = current;
      movedAt = monotonicNs();
    }
  }
  return true;
}

void ClientPool::leaveAll() {
  // From here on clients only drain: goodbyes change rooms (a lobby room
  // whose creator leaves sends its members back to General_chat, where
  // they hear "NAME is gone"), which no scenario logic expects.
  if (!installLogics(std::vector<ClientLogic*>(drivers_.size(), nullptr))) return;
  // leave() belongs to the driver's thread, so each driver walks its own clients in a task.
  postAll([](ClientDriver& driver) {
    for (size_t i = 0; i < driver.clientCount(); ++i) driver.leave(driver.clientAt(i));
  });
  // The measurement is over; a server that stops closing is reported, and
  // stop() closes the rest.
  if (follow("closed after goodbye", [this] { return closedCount(); }, clients_) == WaitEnd::Stalled) {
    progressLine(stalledText_);
  }
}

}  // namespace lobby_bench
