// burst: one client writes --frames requests in one go and waits for all
// answers (lobby: MsgGameTime, answered one per pass of the server's loop;
// redis: PING; relay: chat frames that a second client receives). The time
// runs from the write to the last answer.
#include <atomic>
#include <memory>
#include <vector>

#include "lobby-bench/bench_client.h"
#include "lobby-bench/client_driver.h"
#include "lobby-bench/client_pool.h"
#include "lobby-bench/monotonic_clock.h"
#include "lobby-bench/relay_probe.h"
#include "lobby-bench/result_line.h"
#include "lobby-bench/scenarios.h"

namespace lobby_bench {
namespace {

struct BurstProgress {
  std::atomic<uint64_t> answered{0};
  std::atomic<int64_t> writtenNs{0};
  std::atomic<int64_t> lastAnswerNs{0};
};

class BurstLogic : public ClientLogic {
 public:
  explicit BurstLogic(BurstProgress& progress) : progress_(progress) {}

  void onMessage(BenchClient&, std::span<const uint8_t> message, int64_t receivedNs, ClientDriver& driver) override {
    if (!driver.adapter().isBurstAnswer(message)) return;
    progress_.lastAnswerNs.store(receivedNs, std::memory_order_relaxed);
    progress_.answered.fetch_add(1, std::memory_order_release);
  }

 private:
  BurstProgress& progress_;
};

}  // namespace

bool runBurst(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report) {
  const uint32_t clients = adapter.burstAnswersElsewhere() ? 2 : 1;
  // Declared before the pool, so they outlive its threads.
  RelayProbe probe;
  BurstProgress progress;
  std::vector<std::unique_ptr<BurstLogic>> logics;
  ClientPool pool(options, adapter, status, clients);
  if (!pool.start() || !pool.waitReady("burst")) return false;
  if (clients > 1 && !probe.waitUntilRelayed(pool, 0)) return false;
  for (size_t t = 0; t < pool.driverCount(); ++t) logics.push_back(std::make_unique<BurstLogic>(progress));
  if (!pool.installLogics(logics)) return false;
  const uint32_t frames = options.frames;
  const size_t writer = pool.positionOf(0);
  pool.driverOf(0).post([frames, writer, &progress](ClientDriver& driver) {
    ByteBuffer burst;
    for (uint32_t i = 0; i < frames; ++i) driver.adapter().appendBurstRequest(burst);
    progress.writtenNs.store(monotonicNs(), std::memory_order_relaxed);
    driver.send(driver.clientAt(writer), burst.unread());
  });
  if (!pool.waitFor("burst: answers", [&] { return progress.answered.load(std::memory_order_acquire); }, frames)) {
    return false;
  }
  const double ms = static_cast<double>(progress.lastAnswerNs.load() - progress.writtenNs.load()) / kNanosPerMilli;
  pool.leaveAll();
  pool.stop();

  addLine(report, "burst %s: %u requests written at once, all answered in %.1f ms (%.0f answers/s)",
          targetName(options.target), frames, ms, ms > 0 ? frames / ms * 1000 : 0.0);
  ResultLine result(scenarioName(options.scenario), targetName(options.target));
  result.add("frames", uint64_t{frames});
  result.add("answered", progress.answered.load());
  result.add("ms", ms, 1);
  report.result = result.text();
  return true;
}

}  // namespace lobby_bench
