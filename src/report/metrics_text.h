// MetricsText: a page of the Prometheus text exposition format (version
// 0.0.4), written family by family:
//
//   # HELP lobby_users Users connected now.
//   # TYPE lobby_users gauge
//   lobby_users 3
//
// The caller keeps to the format's rules (a family's samples follow its
// header; names of [a-z_]; label values it passes are escaped here).
// Appending costs the text's length; the page is one string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class MetricsText {
 public:
  // "counter", "gauge", "histogram".
  void family(std::string_view name, std::string_view type, std::string_view help);
  // name{labels} value, labels already as "key=\"value\"" pairs or empty.
  void sample(std::string_view name, std::string_view labels, double value);
  void sample(std::string_view name, std::string_view labels, uint64_t value);
  // One family with one sample: the common case.
  void counter(std::string_view name, std::string_view help, uint64_t value);
  void gauge(std::string_view name, std::string_view help, double value);

  // key="value" with the value's backslashes, quotes and newlines escaped.
  static std::string label(std::string_view key, std::string_view value);

  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  void name(std::string_view name, std::string_view labels);
  std::string text_;
};
