// The scenarios of lobby-bench. Each runs its clients to the end and
// fills the report: lines for people, then the RESULT line. A false result
// means the run could not go to the end; status then holds the one line
// that says why.
#pragma once

#include "lobby-bench/bench_options.h"
#include "lobby-bench/run_status.h"
#include "lobby-bench/scenario_report.h"
#include "lobby-bench/wire_adapter.h"

namespace lobby_bench {

bool runFanout(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report);
bool runConnect(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report);
bool runBurst(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report);
bool runIdle(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report);
bool runGameFill(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report);
bool runMassLeave(const BenchOptions& options, const WireAdapter& adapter, RunStatus& status, ScenarioReport& report);

}  // namespace lobby_bench
