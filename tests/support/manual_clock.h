// ManualClock: a Clock that stands still until the test advances it, so a
// lobby's time limits are crossed in fake time, to the millisecond, without
// waiting. Header-only, for every test target. Used from one thread.
#pragma once

#include <cstdint>

#include "common/clock.h"

class ManualClock final : public Clock {
 public:
  // Starts away from 0, as a real clock does.
  static constexpr int64_t kStartMs = 1000000;

  int64_t nowMs() const override { return nowMs_; }
  void advance(int64_t ms) { nowMs_ += ms; }

 private:
  int64_t nowMs_ = kStartMs;
};
