/*
 * Formats in two passes, one to measure and one to write, so no fixed buffer limits the result.
 */
#include "common/format_text.h"

#include <cstdio>

void formatTextV(std::string& text, const char* format, va_list arguments) {
  text.clear();
  if (format == nullptr) return;
  // The measuring pass uses up its argument list, so it gets a copy and the original stays valid
  // for writing.
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return;
  // The extra byte holds vsnprintf's terminating null and is cut off again below.
  text.resize(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
}

void formatText(std::string& text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  formatTextV(text, format, arguments);
  va_end(arguments);
}

std::string escapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0f];
    } else {
      escaped += c;
    }
  }
  return escaped;
}
