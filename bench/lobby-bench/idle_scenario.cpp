// idle: --clients clients connect and are answered as in connect, then do
// nothing (beyond draining) for --duration seconds while the server's CPU
// time is read: what a crowd of idle clients costs the server in memory and
// in CPU.
#include "lobby-bench/client_pool.h"
#include "lobby-bench/monotonic_clock.h"
#include "lobby-bench/proc_stats.h"
#include "lobby-bench/result_line.h"
#include "lobby-bench/scenarios.h"

namespace lobby_bench {
namespace {

// The lobby tells every named client of every later name, so the server is
// busy for a while after the last answer; idle begins when no client has
// received anything for this long, and the wait for it is bounded.
constexpr int64_t kQuietNs = 500 * kNanosPerMilli;
constexpr int64_t kQuietLimitNs = 30 * kNanosPerSecond;

}  // namespace

bool runIdle(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report) {
  const ServerProbe server(options.serverPid);
  uint64_t rssBeforeKib = 0;
  server.residentKib(rssBeforeKib);
  ClientPool pool(options, adapter, status, options.clients);
  if (!pool.start() || !pool.waitReady("idle")) return false;
  if (!pool.waitQuiet(kQuietNs, kQuietLimitNs)) {
    if (status.failed()) return false;
    pool.progressLine("idle: the server still sends after 30 s; measuring anyway");
  }

  uint64_t ticksBefore = 0;
  uint64_t ticksAfter = 0;
  server.cpuTicks(ticksBefore);
  const int64_t start = monotonicNs();
  const auto progress = [start, &options] {
    return "idle: " + std::to_string(static_cast<int>(nsToSeconds(monotonicNs() - start))) + " of " +
           std::to_string(static_cast<int>(options.duration)) + " s";
  };
  if (!pool.watchFor(secondsToNs(options.duration), progress)) return false;
  server.cpuTicks(ticksAfter);
  const double seconds = nsToSeconds(monotonicNs() - start);
  uint64_t rssKib = 0;
  server.residentKib(rssKib);
  const uint32_t answered = pool.readyCount();
  pool.leaveAll();
  pool.stop();

  const double cpuPercent = static_cast<double>(ticksAfter - ticksBefore) / ServerProbe::ticksPerSecond() / seconds * 100.0;
  const uint64_t bytesPerClient = rssKib > rssBeforeKib ? (rssKib - rssBeforeKib) * 1024 / options.clients : 0;
  addLine(report, "idle %s: %u clients answered and idle for %.1f s", targetName(options.target), answered, seconds);
  if (server.watching()) {
    addLine(report, "server RSS %llu KiB before, %llu KiB idle: %llu bytes per client; CPU %.2f %% of one core",
            static_cast<unsigned long long>(rssBeforeKib), static_cast<unsigned long long>(rssKib),
            static_cast<unsigned long long>(bytesPerClient), cpuPercent);
  }
  ResultLine result(scenarioName(options.scenario), targetName(options.target));
  result.add("clients", uint64_t{options.clients});
  result.add("answered", uint64_t{answered});
  result.add("rss_before_kib", rssBeforeKib);
  result.add("rss_kib", rssKib);
  result.add("bytes_per_client", bytesPerClient);
  result.add("cpu_percent", cpuPercent, 2);
  report.result = result.text();
  return true;
}

}  // namespace lobby_bench
