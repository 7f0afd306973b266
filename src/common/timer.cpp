#include "common/timer.h"

#include <chrono>

Timer::Timer() : startMs_(clockMs()) {}

int64_t Timer::clockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Timer::reset() {
  startMs_ = clockMs();
  return startMs_;
}

int64_t Timer::elapsed() const { return clockMs() - startMs_; }
