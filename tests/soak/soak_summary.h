// The printed summary of a soak run: clients by role, actions by kind,
// frames owed and received, events, the server's memory and the timings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "soak/soak_stats.h"

struct SoakFigures {
  uint32_t seed = 0;
  int64_t loadMs = 0;
  int64_t runMs = 0;  // from the server's start to its exit
  std::map<std::string, int> roles;
  long startKb = -1;       // VmRSS once the server listened
  long peakKb = -1;        // VmHWM at the end
  long peakSampledKb = -1; // highest VmRSS sampled during the run
  long endKb = -1;         // VmRSS at the end
  long boundKb = -1;
  std::vector<long> residentTimelineKb;  // VmRSS every 5 s
  std::vector<std::string> slowConsumerLines;  // the server's own words
  int unknownPackets = 0;
  int usersForgotten = 0;
  uint64_t consoleBytes = 0;
  int64_t probeNameMs = -1;
  int64_t probeAllMs = -1;
  uint64_t rounds = 0;
  int64_t longestRoundMs = 0;
};

std::string soakSummary(const SoakFigures& figures, const SoakStats& stats);
