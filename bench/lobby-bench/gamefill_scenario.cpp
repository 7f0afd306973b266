// gamefill (lobby only): client 0 creates a game with one player and the
// other --clients - 1 clients join it at once, one player each, until it
// holds them all (256 fill a game). Every join is announced to every
// member, so the fill costs the server work that grows with the square of
// the players. The time runs from the joins' send to the last join answer.
#include "lobby-bench/client_pool.h"
#include "lobby-bench/lobby_room.h"
#include "lobby-bench/monotonic_clock.h"
#include "lobby-bench/result_line.h"
#include "lobby-bench/scenarios.h"

namespace lobby_bench {

bool runGameFill(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report) {
  LobbyRoom room(options.clients, 0);  // declared before the pool: it outlives the threads
  ClientPool pool(options, adapter, status, options.clients);
  if (!pool.start() || !pool.waitReady("gamefill") || !room.create(pool)) return false;
  const int64_t start = monotonicNs();
  if (!room.join(pool)) return false;
  const double ms = nsToSeconds(room.lastJoinedNs() - start) * 1000;
  const uint32_t players = room.joined() + 1;
  pool.leaveAll();
  pool.stop();

  addLine(report, "gamefill: %u players in one game, %u joined at once in %.1f ms", players, players - 1, ms);
  ResultLine result(scenarioName(options.scenario), targetName(options.target));
  result.add("clients", uint64_t{options.clients});
  result.add("players", uint64_t{players});
  result.add("ms", ms, 1);
  report.result = result.text();
  return true;
}

}  // namespace lobby_bench
