// ResultLine: the one machine-readable line a run ends with,
//
//   RESULT scenario=fanout target=lobby clients=100 ... p99_us=412.5
//
// Keys in the order they are added; values are plain decimal numbers
// (whole, or fixed with the decimals asked for), never exponents or units.
#pragma once

#include <cstdint>
#include <string>

namespace lobby_bench {

class ResultLine {
 public:
  ResultLine(const char* scenario, const char* target);

  void add(const char* key, uint64_t value);
  void add(const char* key, double value, int decimals);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace lobby_bench
