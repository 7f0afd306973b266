// ClientPool: the client threads of one run, the clients spread over them,
// and the bounded waits with which a scenario follows them.
//
// Client i binds the i-th source address after --first-address and runs on
// thread i % threads, at position i / threads of that thread. A wait follows
// a count towards a goal and gives up, failing the run with one line that
// says what is missing, when the count has not moved for kStallLimitNs; so
// a slow but working server is waited for, a stuck one is not. Waits also
// end at once when any thread has failed the run. While waiting the pool
// prints a progress line on stderr about once a second, unless quiet.
//
// The pool owns its drivers; the scenario owns the logics it installs and
// must keep them alive until stop().
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lobby-bench/bench_options.h"
#include "lobby-bench/client_driver.h"
#include "lobby-bench/run_status.h"
#include "lobby-bench/wire_adapter.h"

namespace lobby_bench {

class ClientPool {
 public:
  // A missing answer is one that has not come this long after the last
  // progress.
  static constexpr int64_t kStallLimitNs = 30 * 1'000'000'000LL;
  // How often a wait looks at its count; also the resolution of the
  // scenario times that the threads do not stamp themselves.
  static constexpr int64_t kPollNs = 1'000'000;
  static constexpr int64_t kProgressEveryNs = 1'000'000'000;

  using RoleOf = std::function<ClientRole(uint32_t index)>;

  ClientPool(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, uint32_t clients,
             RoleOf roleOf = nullptr);
  ~ClientPool() { stop(); }

  // Starts the threads; they connect their clients at once. False (and the
  // run failed) when a thread cannot start.
  bool start();
  void stop();

  uint32_t clientCount() const { return clients_; }
  size_t driverCount() const { return drivers_.size(); }
  ClientDriver& driver(size_t at) { return *drivers_[at]; }
  ClientDriver& driverOf(uint32_t index) { return *drivers_[index % drivers_.size()]; }
  size_t positionOf(uint32_t index) const { return index / drivers_.size(); }
  void postAll(const ClientDriver::Task& task);
  // Gives thread t the logic logics[t] and waits until every thread has
  // taken it, so that nothing sent afterwards reaches an old logic.
  bool installLogics(const std::vector<ClientLogic*>& logics);
  template <typename Logic>
  bool installLogics(const std::vector<std::unique_ptr<Logic>>& logics) {
    std::vector<ClientLogic*> plain;
    for (const auto& logic : logics) plain.push_back(logic.get());
    return installLogics(plain);
  }

  uint32_t readyCount() const;
  uint32_t closedCount() const;
  uint64_t bytesReceived() const;
  int64_t lastReadyNs() const;

  // Waits until count() reaches goal. what names the count in the progress
  // line and the failure line: "connect: 912 of 1000 answered ...".
  bool waitFor(const std::string& what, const std::function<uint64_t()>& count, uint64_t goal);
  // Waits until every client is answered; "<scenario>: answered".
  bool waitReady(const std::string& scenario) {
    return waitFor(scenario + ": answered", [this] { return readyCount(); }, clients_);
  }
  // Waits for ns while printing progress(); false when the run failed.
  bool watchFor(int64_t ns, const std::function<std::string()>& progress);
  // Waits until no client has received a byte for quietNs, at most limitNs;
  // false when the server was still talking at the limit.
  bool waitQuiet(int64_t quietNs, int64_t limitNs);
  // Takes every thread's logic away (clients only drain from now on), then
  // ends every session (the adapter's goodbye, then the server's close) and
  // waits for the closes as a wait does, but a stall there does not fail
  // the run; stragglers are closed by stop().
  void leaveAll();

  void progressLine(const std::string& text) const;

 private:
  enum class WaitEnd { Reached, Stalled, Failed };
  // The wait of waitFor(); on Stalled, stalledText_ says what is missing.
  WaitEnd follow(const std::string& what, const std::function<uint64_t()>& count, uint64_t goal);

  // The sum of read(driver) over the threads.
  template <typename Read>
  auto sum(Read read) const;

  const BenchOptions& options_;
  RunStatus& status_;
  uint32_t clients_;
  std::vector<std::unique_ptr<ClientDriver>> drivers_;
  std::string stalledText_;
};

}  // namespace lobby_bench
