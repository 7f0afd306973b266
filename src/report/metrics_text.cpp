// The exposition format's lines.
#include "report/metrics_text.h"

#include <charconv>
#include <cmath>

// Each call appends finished lines to text_, so the page's order is the order of the calls.
// counter() and gauge() are family() followed by one sample(); both forms of sample() start with
// name() and differ in how they write the number.
void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
  text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void MetricsText::name(std::string_view name, std::string_view labels) {
  text_.append(name);
  if (!labels.empty()) text_.append("{").append(labels).append("}");
  text_.append(" ");
}

void MetricsText::sample(std::string_view name, std::string_view labels, double value) {
  this->name(name, labels);
  // The format spells infinities +Inf and -Inf, while to_chars would write inf.
  if (std::isinf(value)) {
    text_.append(value > 0 ? "+Inf" : "-Inf");
  } else {
    // The shortest text that reads back as the same double.
    char number[32];
    // to_chars adds no terminating zero, so written.ptr marks the end; the shortest form of a
    // double takes at most 24 characters.
    const auto written = std::to_chars(number, number + sizeof number, value);
    text_.append(number, written.ptr);
  }
  text_.append("\n");
}

void MetricsText::sample(std::string_view name, std::string_view labels, uint64_t value) {
  this->name(name, labels);
  text_.append(std::to_string(value)).append("\n");
}

void MetricsText::counter(std::string_view name, std::string_view help, uint64_t value) {
  family(name, "counter", help);
  // The unsigned value picks the integer overload, which keeps counts above 2^53 exact.
  sample(name, {}, value);
}

void MetricsText::gauge(std::string_view name, std::string_view help, double value) {
  family(name, "gauge", help);
  sample(name, {}, value);
}

std::string MetricsText::label(std::string_view key, std::string_view value) {
  std::string text(key);
  text += "=\"";
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  text += '"';
  return text;
}
