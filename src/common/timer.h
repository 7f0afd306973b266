// Timer: the millisecond stopwatch on which every lobby time is measured.
//
// It reads the monotonic clock, so a change of the wall clock never moves
// lobby times, and it counts in 64 bits, so times compared after months of
// uptime do not overflow. Where a time travels on the wire as a signed
// 32-bit value, the sender puts its low 32 bits there (see wireTime()).
#pragma once

#include <cstdint>

class Timer {
 public:
  Timer();

  // Restarts the stopwatch; returns the clock reading it started at.
  virtual int64_t reset();
  // Milliseconds since construction or the last reset().
  virtual int64_t elapsed() const;

 protected:
  static int64_t clockMs();

 private:
  int64_t startMs_;
};

// The low 32 bits of a lobby time, as the signed 32-bit value the wire carries.
inline int32_t wireTime(int64_t ms) { return static_cast<int32_t>(static_cast<uint32_t>(ms)); }
