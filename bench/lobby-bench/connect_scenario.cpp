// connect: --clients clients connect and are answered (lobby: the name's
// status byte; redis: +OK to CLIENT SETNAME; relay: the completed connect);
// the rate is the answered clients over the time from the first connect to
// the last answer. At most --handshakes clients are between connect() and
// their answer at a time; with 0 every client connects at once, a storm
// that the listener's queue must hold. The listen-queue overflows are the
// machine's count (TcpExt ListenOverflows) after the run minus before it:
// connects the kernel dropped (and the client retried) because the
// listener's queue was full, counted for every listener on the machine.
#include "lobby-bench/client_pool.h"
#include "lobby-bench/monotonic_clock.h"
#include "lobby-bench/proc_stats.h"
#include "lobby-bench/result_line.h"
#include "lobby-bench/scenarios.h"

namespace lobby_bench {

bool runConnect(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report) {
  const ServerProbe server(options.serverPid);
  ClientPool pool(options, adapter, status, options.clients);
  uint64_t overflowsBefore = 0;
  const bool overflowsRead = listenOverflows(overflowsBefore);
  const int64_t start = monotonicNs();
  if (!pool.start() || !pool.waitReady("connect")) return false;
  const double seconds = nsToSeconds(pool.lastReadyNs() - start);
  const uint32_t answered = pool.readyCount();
  uint64_t overflowsAfter = 0;
  listenOverflows(overflowsAfter);
  const uint64_t overflows = overflowsAfter > overflowsBefore ? overflowsAfter - overflowsBefore : 0;
  uint64_t rssKib = 0;
  server.residentKib(rssKib);
  pool.leaveAll();
  pool.stop();

  const double perSecond = seconds > 0 ? answered / seconds : 0;
  addLine(report, "connect %s: %u clients answered in %.3f s: %.0f connects/s", targetName(options.target), answered,
          seconds, perSecond);
  if (options.handshakes == 0) addLine(report, "every client connected at once");
  else addLine(report, "at most %u handshakes in flight", options.handshakes);
  if (overflowsRead) {
    addLine(report, "listen-queue overflows on this machine meanwhile: %llu", static_cast<unsigned long long>(overflows));
  }
  if (server.watching()) addLine(report, "server RSS %llu KiB", static_cast<unsigned long long>(rssKib));
  ResultLine result(scenarioName(options.scenario), targetName(options.target));
  result.add("clients", uint64_t{options.clients});
  result.add("handshakes", uint64_t{options.handshakes});
  result.add("answered", uint64_t{answered});
  result.add("seconds", seconds, 3);
  result.add("connects_per_s", perSecond, 0);
  result.add("rss_kib", rssKib);
  if (overflowsRead) result.add("listen_overflows", overflows);
  report.result = result.text();
  return true;
}

}  // namespace lobby_bench
