// ScenarioReport: what a scenario tells at its end, lines for people first,
// then the one RESULT line (see result_line.h).
#pragma once

#include <string>
#include <vector>

namespace lobby_bench {

struct ScenarioReport {
  std::vector<std::string> lines;
  std::string result;
};

// Adds one printf-style line.
void addLine(ScenarioReport& report, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace lobby_bench
