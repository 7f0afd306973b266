// lobby-bench: the load tool. Reads the command line, raises its own limit
// on open files, runs one scenario and prints its report; the last line on
// stdout is the RESULT line. Exit status: 0 ran to the end, 1 could not,
// 2 bad command line.
#include <cstdio>
#include <string>

#include "lobby-bench/bench_options.h"
#include "lobby-bench/file_limit.h"
#include "lobby-bench/run_status.h"
#include "lobby-bench/scenarios.h"
#include "lobby-bench/wire_adapter.h"

namespace {

constexpr int kExitRan = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Descriptors the tool needs beside one per client: standard streams,
// epoll sets and wake-up descriptors of the threads, /proc files.
constexpr uint64_t kSpareDescriptors = 64 + 2 * 256;

}  // namespace

int main(int argc, char** argv) {
  using namespace lobby_bench;
  BenchOptions options;
  std::string problem;
  switch (parseBenchOptions(argc, argv, options, problem)) {
    case ParseResult::Help:
      std::fputs(usageText().c_str(), stdout);
      return kExitRan;
    case ParseResult::Bad:
      std::fprintf(stderr, "lobby-bench: %s (see lobby-bench --help)\n", problem.c_str());
      return kExitUsage;
    case ParseResult::Run:
      break;
  }
  const uint64_t openFiles = raiseOpenFileLimit();
  if (openFiles != 0 && clientsUsed(options) + kSpareDescriptors > openFiles) {
    std::fprintf(stderr, "lobby-bench: %llu clients need more open files than the limit of %llu (ulimit -n)\n",
                 static_cast<unsigned long long>(clientsUsed(options)), static_cast<unsigned long long>(openFiles));
    return kExitFailed;
  }

  const auto adapter = makeWireAdapter(options.target);
  RunStatus status;
  ScenarioReport report;
  bool ran = false;
  switch (options.scenario) {
    case Scenario::Fanout: ran = runFanout(options, *adapter, status, report); break;
    case Scenario::Connect: ran = runConnect(options, *adapter, status, report); break;
    case Scenario::Burst: ran = runBurst(options, *adapter, status, report); break;
    case Scenario::Idle: ran = runIdle(options, *adapter, status, report); break;
    case Scenario::GameFill: ran = runGameFill(options, *adapter, status, report); break;
    case Scenario::MassLeave: ran = runMassLeave(options, *adapter, status, report); break;
  }
  if (!ran || status.failed()) {
    const std::string why = status.failed() ? status.firstFailure() : "the run ended early";
    std::fprintf(stderr, "lobby-bench: %s %s: %s\n", scenarioName(options.scenario), targetName(options.target),
                 why.c_str());
    return kExitFailed;
  }
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  std::printf("%s\n", report.result.c_str());
  return kExitRan;
}
