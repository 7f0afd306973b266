// ProcessFigures: the standard process_* metrics of this process, read
// from /proc at the moment of the call (any thread): resident and virtual
// memory, CPU seconds, open and allowed descriptors, start time. Costs a
// few small reads of /proc and a walk over /proc/self/fd.
#pragma once

#include <cstdint>

#include "report/metrics_text.h"

struct ProcessFigures {
  double cpuSeconds = 0;
  uint64_t residentBytes = 0;
  uint64_t virtualBytes = 0;
  uint64_t openFds = 0;
  uint64_t maxFds = 0;
  // Unix time in seconds.
  double startTimeSeconds = 0;
  // False when /proc could not be read; the figures are then 0.
  bool read = false;
};

ProcessFigures readProcessFigures();
// Appends the process_* families (nothing when the figures were not read).
void writeProcessFigures(const ProcessFigures& figures, MetricsText& page);
