// massleave (lobby only): --clients users in games of --game-size players
// beside one watcher in General_chat. The creators finish their games, so
// that every user is back in General_chat as after a round of play, and
// then every user says goodbye (MsgDisconnect) at once. Each goodbye
// tells General_chat "NAME is gone": N users leaving cost about N^2/2
// notices. The run reports the time from the goodbyes' send to the
// watcher's last "is gone" notice, and the watcher's longest wait for an
// answer meanwhile (leave_watch.h).
#include <functional>
#include <memory>
#include <vector>

#include "lobby-bench/client_driver.h"
#include "lobby-bench/client_pool.h"
#include "lobby-bench/frame_codec.h"
#include "lobby-bench/leave_watch.h"
#include "lobby-bench/lobby_requests.h"
#include "lobby-bench/lobby_room.h"
#include "lobby-bench/monotonic_clock.h"
#include "lobby-bench/result_line.h"
#include "lobby-bench/scenarios.h"

namespace lobby_bench {
namespace {

// Has every client of index below users with request send it (or, when
// goodbye, leave with it), on the client threads.
void postToUsers(ClientPool& pool, uint32_t users, bool goodbye, const std::function<bool(uint32_t)>& sends,
                 void (*append)(ByteBuffer&)) {
  pool.postAll([users, goodbye, sends, append](ClientDriver& driver) {
    ByteBuffer request;
    append(request);
    for (size_t i = 0; i < driver.clientCount(); ++i) {
      BenchClient& client = driver.clientAt(i);
      if (client.index >= users || !sends(client.index)) continue;
      if (goodbye) {
        driver.leaveWith(client, request.unread());
      } else {
        driver.send(client, request.unread());
      }
    }
  });
}

void appendLeaveGame(ByteBuffer& out) { appendFrame(out, MsgLeaveGame, {}); }

}  // namespace

bool runMassLeave(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report) {
  const uint32_t users = options.clients;
  // Declared before the pool, so they outlive its threads.
  LobbyRoom room(users, options.gameSize);
  LeaveWatch watch;
  std::vector<std::unique_ptr<LeaveLogic>> logics;
  ClientPool pool(options, adapter, status, users + 1);
  if (!pool.start() || !pool.waitReady("massleave") || !room.setUp(pool)) return false;
  BenchClient* watcher = &pool.driverOf(users).clientAt(pool.positionOf(users));
  for (size_t t = 0; t < pool.driverCount(); ++t) {
    logics.push_back(std::make_unique<LeaveLogic>(watch, &pool.driver(t) == &pool.driverOf(users) ? watcher : nullptr));
  }
  if (!pool.installLogics(logics)) return false;

  postToUsers(pool, users, false, [&room](uint32_t i) { return room.creates(i); }, appendLeaveGame);
  const auto finished = [&watch] { return watch.finished.load(std::memory_order_relaxed); };
  if (!pool.waitFor("massleave: players told their game is finished", finished, users)) return false;

  watch.armed.store(true, std::memory_order_release);
  pool.driverOf(users).wake();
  const int64_t start = monotonicNs();
  postToUsers(pool, users, true, [](uint32_t) { return true; }, appendDisconnect);
  const auto gone = [&watch] { return watch.gone.load(std::memory_order_acquire); };
  if (!pool.waitFor("massleave: \"is gone\" notices at the watcher", gone, users)) return false;
  const auto pings = [&watch] { return watch.pings.load(std::memory_order_relaxed); };
  if (!pool.waitFor("massleave: the watcher's game-time answers", pings, 1)) return false;
  const double ms = nsToSeconds(watch.lastGoneNs.load(std::memory_order_relaxed) - start) * 1000;
  const double longestMs = nsToSeconds(watch.longestWaitNs.load(std::memory_order_relaxed)) * 1000;
  pool.leaveAll();
  pool.stop();

  addLine(report, "massleave: %u users in %u games of up to %u said goodbye at once; every \"is gone\" in %.1f ms",
          users, room.games(), options.gameSize, ms);
  addLine(report, "the watcher's longest wait for an answer meanwhile: %.1f ms (%llu requests)", longestMs,
          static_cast<unsigned long long>(watch.pings.load()));
  ResultLine result(scenarioName(options.scenario), targetName(options.target));
  result.add("clients", uint64_t{users});
  result.add("games", uint64_t{room.games()});
  result.add("gone", uint64_t{watch.gone.load()});
  result.add("ms", ms, 1);
  result.add("longest_wait_ms", longestMs, 1);
  report.result = result.text();
  return true;
}

}  // namespace lobby_bench
