// Clock: where the lobby's milliseconds come from.
//
// The server reads the monotonic clock of the system (steadyClock()), so a
// change of the wall clock never moves lobby times. Tests hand a Timer a
// clock of their own that they advance by hand, so that the lobby's time
// limits (the reconnect grace, the master-list renewal and its retries)
// are crossed in fake time instead of being waited for.
#pragma once

#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary origin; never decreases.
  virtual int64_t nowMs() const = 0;
};

// The system's monotonic clock. One process-wide object, thread-safe.
const Clock& steadyClock();
