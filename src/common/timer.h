// Timer: the millisecond stopwatch on which every lobby time is measured.
//
// It reads a Clock, by default the system's monotonic one, so a change of
// the wall clock never moves lobby times; tests give it a clock they
// advance themselves. It counts in 64 bits, so times compared after months
// of uptime do not overflow. Where a time travels on the wire as a signed
// 32-bit value, the sender puts its low 32 bits there (see wireTime()).
//
// The Timer does not own its clock, which must outlive it.
#pragma once

#include <cstdint>

#include "common/clock.h"

class Timer {
 public:
  explicit Timer(const Clock& clock = steadyClock());

  // Restarts the stopwatch; returns the clock reading it started at.
  virtual int64_t reset();
  // Milliseconds since construction or the last reset().
  virtual int64_t elapsed() const;

  // Reads clock from now on, restarted at its present reading (a start
  // taken from another clock would mean nothing).
  void useClock(const Clock& clock);

 private:
  const Clock* clock_;
  int64_t startMs_;
};

// The low 32 bits of a lobby time, as the signed 32-bit value the wire carries.
inline int32_t wireTime(int64_t ms) { return static_cast<int32_t>(static_cast<uint32_t>(ms)); }
