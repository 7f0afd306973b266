// Bytes as hex text and back: how lobby-cli shows frames with --hex and how
// the raw command takes a payload.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lobby_cli {

using Bytes = std::vector<uint8_t>;

// "07 00 0a 03 42 6f 62": two lower-case digits per byte, one blank between.
std::string hexText(std::span<const uint8_t> bytes);

// Parses pairs of hex digits, with or without blanks between the pairs
// ("0a 03", "0a03"). False, with bytes unspecified, on an odd digit count
// or any other character.
bool parseHexBytes(std::string_view text, Bytes& bytes);

}  // namespace lobby_cli
