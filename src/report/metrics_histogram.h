// MetricsHistogram: a Prometheus histogram of durations with fixed bucket
// bounds, fed by one thread and written into a MetricsText by it (or by
// whoever holds a copy). observe() costs a short walk over the bounds.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "report/metrics_text.h"

class MetricsHistogram {
 public:
  // Upper bounds in seconds, from 100 µs to 2.5 s: a pass that does work
  // takes well under a millisecond, an idle one about its network wait
  // (0.1 s); a registration exchange can hold one for seconds.
  static constexpr std::array<double, 12> kBoundsSeconds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                            0.01,   0.025,   0.05,   0.1,   0.25,   2.5};

  void observe(int64_t micros);
  // The family name (e.g. lobby_pass_duration_seconds): _bucket, _sum and
  // _count samples, buckets cumulative, +Inf last.
  void write(MetricsText& page, std::string_view name, std::string_view help) const;

  uint64_t count() const { return count_; }

 private:
  std::array<uint64_t, kBoundsSeconds.size()> buckets_{};
  uint64_t count_ = 0;
  int64_t sumMicros_ = 0;
};
