/*
 * Builds the line by appending one space-led key=value pair per call to a string.
 */
#include "lobby-bench/result_line.h"

#include <cmath>
#include <cstdio>

namespace lobby_bench {

ResultLine::ResultLine(const char* scenario, const char* target) {
  text_ = std::string("RESULT scenario=") + scenario + " target=" + target;
}

void ResultLine::add(const char* key, uint64_t value) {
  text_ += std::string(" ") + key + "=" + std::to_string(value);
}

void ResultLine::add(const char* key, double value, int decimals) {
  char number[64];
  // NaN, infinities and negatives print as zero: with decimals 1, -3.0 gives 0.0 and 412.46 gives
  // 412.5.
  std::snprintf(number, sizeof number, "%.*f", decimals, std::isfinite(value) && value > 0 ? value : 0.0);
  text_ += std::string(" ") + key + "=" + number;
}

}  // namespace lobby_bench
