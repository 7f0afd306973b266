// The one clock of lobby-bench: CLOCK_MONOTONIC in nanoseconds.
//
// Send stamps in chat payloads, send schedules and receive times all read
// it, so a delay is the difference of two readings of one clock on one
// machine. A reading costs a vDSO call (tens of nanoseconds); receivers take
// one per batch read, not one per message.
#pragma once

#include <time.h>

#include <cstdint>

namespace lobby_bench {

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr int64_t kNanosPerMilli = 1'000'000;

inline int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

inline int64_t secondsToNs(double seconds) { return static_cast<int64_t>(seconds * kNanosPerSecond); }
inline double nsToSeconds(int64_t ns) { return static_cast<double>(ns) / kNanosPerSecond; }

}  // namespace lobby_bench
