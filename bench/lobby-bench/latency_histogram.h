// LatencyHistogram: delays in nanoseconds, counted in log-linear buckets,
// and their percentiles.
//
// Values below 2^kSubBucketBits are counted exactly. Above, every power of
// two is cut into 2^(kSubBucketBits-1) equal buckets, so a bucket is at most
// 1/64 of its lower bound wide and a percentile read at the bucket's middle
// is within 0.8% of the true value. The buckets cover every int64 value.
//
// One histogram per client thread (record() takes no lock; it is an index
// computation and an increment); the scenario merges them at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lobby_bench {

class LatencyHistogram {
 public:
  static constexpr int kSubBucketBits = 7;
  static constexpr size_t kExactBuckets = size_t{1} << kSubBucketBits;
  static constexpr size_t kHalfBuckets = kExactBuckets / 2;
  // Exponents kSubBucketBits..63 each add kHalfBuckets buckets.
  static constexpr size_t kBucketCount = kExactBuckets + (64 - kSubBucketBits) * kHalfBuckets;

  // A negative delay (a clock read before its stamp) counts as 0.
  void record(int64_t valueNs);
  void merge(const LatencyHistogram& other);

  uint64_t count() const { return count_; }
  // The value below which the fraction q (0..1) of the recorded values lie,
  // in nanoseconds; 0 when nothing was recorded.
  double percentileNs(double q) const;

 private:
  static size_t bucketOf(uint64_t value);
  static double middleOf(size_t bucket);

  std::array<uint64_t, kBucketCount> buckets_{};
  uint64_t count_ = 0;
};

}  // namespace lobby_bench
