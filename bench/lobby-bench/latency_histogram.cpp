/*
 * Counts each delay in a bucket whose index is computed from the value's top bits, and reads
 * percentiles back by walking the buckets in ascending order. bucketOf() and middleOf() are
 * inverses up to rounding and must change together.
 */
#include "lobby-bench/latency_histogram.h"

#include <bit>
#include <cmath>

namespace lobby_bench {

// Keeps the top 7 bits: 300 has exponent 8, shift 2 and mantissa 75, so it lands in bucket 128 +
// 64 + 11 = 203.
size_t LatencyHistogram::bucketOf(uint64_t value) {
  if (value < kExactBuckets) return static_cast<size_t>(value);
  const int exponent = 63 - std::countl_zero(value);  // >= kSubBucketBits
  const int shift = exponent - (kSubBucketBits - 1);
  const uint64_t mantissa = value >> shift;  // kHalfBuckets .. kExactBuckets-1
  return kExactBuckets + static_cast<size_t>(shift - 1) * kHalfBuckets + static_cast<size_t>(mantissa - kHalfBuckets);
}

// Undoes bucketOf(): bucket 203 gives shift 2 and mantissa 75, and 75.5 * 4 = 302.
double LatencyHistogram::middleOf(size_t bucket) {
  if (bucket < kExactBuckets) return static_cast<double>(bucket);
  const size_t above = bucket - kExactBuckets;
  const int shift = static_cast<int>(above / kHalfBuckets) + 1;
  const double mantissa = static_cast<double>(above % kHalfBuckets + kHalfBuckets);
  return std::ldexp(mantissa + 0.5, shift);
}

void LatencyHistogram::record(int64_t valueNs) {
  ++buckets_[bucketOf(valueNs < 0 ? 0 : static_cast<uint64_t>(valueNs))];
  ++count_;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
  for (size_t i = 0; i < kBucketCount; ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
}

double LatencyHistogram::percentileNs(double q) const {
  if (count_ == 0) return 0;
  // The rank of the value asked for, 1-based: the smallest value with at
  // least q of all values at or below it.
  const auto rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_)));
  // With q = 0 the rank would be 0, which even an empty first bucket satisfies.
  const uint64_t wanted = rank == 0 ? 1 : rank;
  uint64_t seen = 0;
  for (size_t i = 0; i < kBucketCount; ++i) {
    seen += buckets_[i];
    if (seen >= wanted) return middleOf(i);
  }
  return middleOf(kBucketCount - 1);
}

}  // namespace lobby_bench
