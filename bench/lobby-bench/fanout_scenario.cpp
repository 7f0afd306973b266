// fanout: a room of --clients members in which --senders send chat frames
// that every other member receives (redis: --clients subscribers of one
// channel and --senders more connections that publish to it), beside
// --idle-clients clients that are connected and answered but idle. With
// --general-chat the lobby's room is General_chat itself, where every
// client is from the start (a game holds at most 256 players).
//
// After the warm-up the deliveries received in the measured window are
// counted and their delays recorded. Then sending stops and the run waits,
// boundedly, for every delivery of every frame sent: a frame lost by the
// server fails the run.
#include <algorithm>
#include <memory>
#include <vector>

#include "lobby-bench/client_pool.h"
#include "lobby-bench/fanout_logic.h"
#include "lobby-bench/lobby_room.h"
#include "lobby-bench/monotonic_clock.h"
#include "lobby-bench/proc_stats.h"
#include "lobby-bench/relay_probe.h"
#include "lobby-bench/result_line.h"
#include "lobby-bench/scenarios.h"

namespace lobby_bench {
namespace {

// Every thread has its logic well before the first frame is due (the
// installation is a wake-up of each thread); a later start only delays the
// warm-up's first frames, whose delay still counts from their schedule.
constexpr int64_t kStartDelayNs = 20 * kNanosPerMilli;

struct Layout {
  uint32_t members = 0;
  uint32_t senders = 0;
  uint32_t total = 0;
  bool publishersApart = false;  // redis: the senders are not subscribers

  uint32_t senderClient(uint32_t sender) const { return publishersApart ? members + sender : sender; }
  bool sends(uint32_t client) const { return publishersApart ? client >= members : client < senders; }

  // A member other than the sender, on the sender's own thread when it has
  // one (a landing then refills the window in the same turn, without waking
  // another thread), preferably one that does not send itself.
  uint32_t chosenReceiver(uint32_t sender, uint32_t threads) const {
    const uint32_t client = senderClient(sender);
    uint32_t sameThread = UINT32_MAX;
    for (uint32_t m = client % threads; m < members; m += threads) {
      if (m == client) continue;
      if (!sends(m)) return m;
      if (sameThread == UINT32_MAX) sameThread = m;
    }
    if (sameThread != UINT32_MAX) return sameThread;
    if (publishersApart) return sender % members;
    const uint32_t other = (sender + senders) % members;
    return other != sender ? other : (sender + 1) % members;
  }
};

Layout layoutOf(const BenchOptions& options) {
  Layout layout;
  layout.members = options.clients;
  layout.senders = options.senders;
  layout.publishersApart = options.target == Target::Redis;
  layout.total = options.clients + options.idleClients + (layout.publishersApart ? options.senders : 0);
  return layout;
}

void makePlan(const BenchOptions& options, const Layout& layout, ClientPool& pool, FanoutPlan& plan) {
  plan.senders = layout.senders;
  plan.payloadBytes = options.size;
  plan.window = options.window;
  plan.rate = options.rate;
  plan.slots = std::make_unique<SenderSlot[]>(layout.senders);
  for (uint32_t s = 0; s < layout.senders; ++s) {
    plan.chosenReceiver.push_back(layout.chosenReceiver(s, static_cast<uint32_t>(pool.driverCount())));
    plan.slots[s].driver = &pool.driverOf(layout.senderClient(s));
  }
  plan.startNs = monotonicNs() + kStartDelayNs;
  plan.measureFromNs = plan.startNs + secondsToNs(options.warmup);
  plan.measureToNs = plan.measureFromNs + secondsToNs(options.duration);
}

template <typename Read>
uint64_t total(const std::vector<std::unique_ptr<FanoutLogic>>& logics, Read read) {
  uint64_t sum = 0;
  for (const auto& logic : logics) sum += read(*logic);
  return sum;
}

}  // namespace

bool runFanout(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report) {
  const Layout layout = layoutOf(options);
  const ServerProbe server(options.serverPid);
  // Declared before the pool, so they outlive its threads.
  LobbyRoom room(layout.members, 0);
  RelayProbe probe;
  FanoutPlan plan;
  std::vector<std::unique_ptr<FanoutLogic>> logics;
  ClientPool pool(options, adapter, status, layout.total, [&layout](uint32_t i) {
    return layout.publishersApart && i < layout.members ? ClientRole::Subscriber : ClientRole::Plain;
  });
  if (!pool.start() || !pool.waitReady("fanout")) return false;
  if (options.target == Target::Lobby && !options.generalChat && !room.setUp(pool)) return false;
  if (options.target == Target::Relay && !probe.waitUntilRelayed(pool, 0)) return false;

  makePlan(options, layout, pool, plan);
  for (size_t t = 0; t < pool.driverCount(); ++t) logics.push_back(std::make_unique<FanoutLogic>(plan));
  for (uint32_t s = 0; s < layout.senders; ++s) {
    const uint32_t client = layout.senderClient(s);
    logics[client % pool.driverCount()]->addSender(s, &pool.driverOf(client).clientAt(pool.positionOf(client)));
  }
  if (!pool.installLogics(logics)) return false;

  const auto progress = [&logics] {
    return "fanout: sent " + std::to_string(total(logics, [](const FanoutLogic& l) { return l.sent(); })) +
           ", delivered " + std::to_string(total(logics, [](const FanoutLogic& l) { return l.delivered(); }));
  };
  uint64_t ticksBefore = 0;
  uint64_t ticksAfter = 0;
  uint64_t rssKib = 0;
  if (!pool.watchFor(plan.measureFromNs - monotonicNs(), progress)) return false;
  server.cpuTicks(ticksBefore);
  if (!pool.watchFor(plan.measureToNs - monotonicNs(), progress)) return false;
  server.cpuTicks(ticksAfter);
  server.residentKib(rssKib);

  const auto doneSending = [&logics] {
    return total(logics, [](const FanoutLogic& l) { return l.doneSending() ? 1 : 0; });
  };
  if (!pool.waitFor("fanout: client threads done sending", doneSending, logics.size())) return false;
  const uint64_t sent = total(logics, [](const FanoutLogic& l) { return l.sent(); });
  const uint64_t expected = sent * adapter.receiversPerChat(layout.members, options.idleClients);
  const auto delivered = [&logics] { return total(logics, [](const FanoutLogic& l) { return l.delivered(); }); };
  if (!pool.waitFor("fanout: deliveries of the frames sent", delivered, expected)) return false;
  pool.leaveAll();
  pool.stop();

  LatencyHistogram delays;
  for (const auto& logic : logics) delays.merge(logic->delays());
  const uint64_t sentMeasured = total(logics, [](const FanoutLogic& l) { return l.sentMeasured(); });
  const uint64_t received = total(logics, [](const FanoutLogic& l) { return l.deliveredMeasured(); });
  const uint64_t skipped = total(logics, [](const FanoutLogic& l) { return l.skipped(); });
  const double perSecond = static_cast<double>(received) / options.duration;
  const double cpuPercent = static_cast<double>(ticksAfter - ticksBefore) / ServerProbe::ticksPerSecond() / options.duration * 100.0;

  addLine(report, "fanout %s: members %u, senders %u, payload %u bytes, %s", targetName(options.target),
          layout.members, layout.senders, options.size,
          options.rate > 0 ? ("rate " + std::to_string(options.rate) + " frames/s").c_str()
                           : ("window " + std::to_string(options.window) + " per sender").c_str());
  addLine(report, "measured %.1f s: %llu frames sent (%.0f/s), %llu deliveries: %.0f deliveries/s", options.duration,
          static_cast<unsigned long long>(sentMeasured), static_cast<double>(sentMeasured) / options.duration,
          static_cast<unsigned long long>(received), perSecond);
  addLine(report, "delay p50 %.1f us, p99 %.1f us, p99.9 %.1f us", delays.percentileNs(0.5) / 1000,
          delays.percentileNs(0.99) / 1000, delays.percentileNs(0.999) / 1000);
  if (skipped > 0) {
    addLine(report, "%llu frames due were not sent: the server did not read their senders",
            static_cast<unsigned long long>(skipped));
  }
  if (server.watching()) {
    addLine(report, "server RSS %llu KiB, CPU %.1f %% of one core while measured",
            static_cast<unsigned long long>(rssKib), cpuPercent);
  }
  ResultLine result(scenarioName(options.scenario), targetName(options.target));
  result.add("clients", uint64_t{layout.members});
  result.add("senders", uint64_t{layout.senders});
  result.add("size", uint64_t{options.size});
  result.add("rate", options.rate);
  result.add("window", uint64_t{options.rate > 0 ? 0 : options.window});
  result.add("sent", sentMeasured);
  result.add("received", received);
  result.add("deliveries_per_s", perSecond, 0);
  result.add("p50_us", delays.percentileNs(0.5) / 1000, 1);
  result.add("p99_us", delays.percentileNs(0.99) / 1000, 1);
  result.add("p999_us", delays.percentileNs(0.999) / 1000, 1);
  result.add("rss_kib", rssKib);
  report.result = result.text();
  return true;
}

}  // namespace lobby_bench
