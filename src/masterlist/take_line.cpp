/*
 * Builds the queries for the registration script and picks its answers apart. The functions share
 * no state, and the caller's values reach a query only through percentEncode(). takeLine() alone
 * changes its argument, which is why answerReason() hands it a copy.
 */
#include "masterlist/take_line.h"

std::string takeLine(std::string& text, std::string_view delimiter) {
  // An empty delimiter would be found at position 0 and yield an empty line at the cost of one
  // character, so it counts as not found.
  const size_t at = delimiter.empty() ? std::string::npos : text.find(delimiter);
  if (at == std::string::npos) {
    std::string line = std::move(text);
    text.clear();
    return line;
  }
  std::string line = text.substr(0, at);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  text.erase(0, at + 1);
  return line;
}

std::string percentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    // A plain char may be signed, and a negative value would index outside kHex. As unsigned, byte
    // 0xE9 gives kHex[14] and kHex[9], so "%E9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    }
  }
  return encoded;
}

std::string registrationQuery(std::string_view version, std::string_view name, std::string_view port,
                              std::string_view continent) {
  return "?version=" + percentEncode(version) + "&action=reg&name=" + percentEncode(name) +
         "&port=" + percentEncode(port) + "&cont=" + percentEncode(continent);
}

std::string unregistrationQuery(std::string_view port) {
  std::string query = "?action=unreg";
  if (!port.empty()) query += "&port=" + percentEncode(port);
  return query;
}

bool isOkAnswer(std::string_view answer, bool afterHeaders) {
  return answer.find("\nOk\n") != std::string_view::npos || (afterHeaders && answer.starts_with("Ok\n"));
}

std::string answerReason(std::string_view answer) {
  std::string text(answer);
  return shownLine(takeLine(text, "\n"));
}
