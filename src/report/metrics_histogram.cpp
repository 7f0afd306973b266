// Counting durations into buckets and writing them out.
#include "report/metrics_histogram.h"

#include <string>

#include "common/format_text.h"

// A duration is counted in one bucket only, the first whose bound is not below it, and write()
// makes the running sums the format wants. So 300 µs raises the 0.0005 bucket alone, yet the page
// shows it under that bound and each larger one.
void MetricsHistogram::observe(int64_t micros) {
  const double seconds = static_cast<double>(micros) / 1e6;
  for (size_t i = 0; i < kBoundsSeconds.size(); ++i) {
    if (seconds <= kBoundsSeconds[i]) {
      ++buckets_[i];
      break;
    }
  }
  ++count_;
  sumMicros_ += micros;
}

void MetricsHistogram::write(MetricsText& page, std::string_view name, std::string_view help) const {
  page.family(name, "histogram", help);
  const std::string bucket = std::string(name) + "_bucket";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kBoundsSeconds.size(); ++i) {
    cumulative += buckets_[i];
    std::string bound;
    formatText(bound, "%g", kBoundsSeconds[i]);
    page.sample(bucket, MetricsText::label("le", bound), cumulative);
  }
  // A duration above the last bound is in no bucket, so count_ is used here, not the running sum.
  page.sample(bucket, MetricsText::label("le", "+Inf"), count_);
  page.sample(std::string(name) + "_sum", {}, static_cast<double>(sumMicros_) / 1e6);
  page.sample(std::string(name) + "_count", {}, count_);
}
