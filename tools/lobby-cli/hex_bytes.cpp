/*
 * Turns bytes into spaced hex text and reads such text back digit by digit, with no state kept
 * between calls.
 */
#include "lobby-cli/hex_bytes.h"

#include <cctype>

namespace lobby_cli {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

bool parseHexBytes(std::string_view text, Bytes& bytes) {
  bytes.clear();
  // Holds the first digit of a pair, or -1 between pairs. For "2f", 2 is kept, then 2 << 4 | 15
  // gives 47. A digit still held at the end means an odd count, so the result is false; empty text
  // gives true and no bytes.
  int high = -1;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (high >= 0) return false;  // a blank inside a pair
      continue;
    }
    const int digit = hexDigit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return high < 0;
}

}  // namespace lobby_cli
