/*
 * Turns printf-style arguments into report lines.
 */
#include "lobby-bench/scenario_report.h"

#include <cstdarg>

#include "common/format_text.h"

namespace lobby_bench {

void addLine(ScenarioReport& report, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // emplace_back returns a reference, so the formatter writes into the report itself.
  formatTextV(report.lines.emplace_back(), format, arguments);
  va_end(arguments);
}

}  // namespace lobby_bench
