/*
 * Elapsed time is the clock's present reading less a stored start, so useClock() must restart
 * after switching clocks.
 */
#include "common/timer.h"

Timer::Timer(const Clock& clock) : clock_(&clock), startMs_(clock.nowMs()) {}

int64_t Timer::reset() {
  startMs_ = clock_->nowMs();
  return startMs_;
}

int64_t Timer::elapsed() const { return clock_->nowMs() - startMs_; }

void Timer::useClock(const Clock& clock) {
  clock_ = &clock;
  reset();
}
