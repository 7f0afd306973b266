// A small RESP (Redis serialization protocol, version 2) codec: commands out
// as arrays of bulk strings, replies in as simple strings (+), errors (-),
// integers (:), bulk strings ($), arrays (*) and their null forms.
//
// That covers CLIENT SETNAME, SUBSCRIBE and its confirmation, PUBLISH and its
// count, the "message" pushes of a subscription and PING. parseResp() looks
// only at the bytes it is given and returns views into them, valid while
// those bytes are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/byte_buffer.h"

namespace lobby_bench {

enum class RespKind : uint8_t { Simple, Error, Integer, Bulk, Null, Array };

struct RespItem {
  RespKind kind = RespKind::Null;
  std::span<const uint8_t> text;  // Simple, Error, Bulk
  int64_t integer = 0;            // Integer; the element count of an Array
};

struct RespReply {
  // Pushes and confirmations have three elements; more are measured but not kept.
  static constexpr size_t kMaxItems = 4;
  RespItem top;
  std::array<RespItem, kMaxItems> items{};  // the first elements of an Array
  size_t itemCount = 0;
};

// Length of the complete reply that starts bytes; 0 while it is incomplete;
// -1 when the bytes are not RESP. Fills reply when it is not null.
long parseResp(std::span<const uint8_t> bytes, RespReply* reply);

// Appends one command: an array of bulk strings.
void appendCommand(ByteBuffer& out, std::initializer_list<std::span<const uint8_t>> words);

inline std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline bool sameText(std::span<const uint8_t> bytes, std::string_view text) {
  return bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin());
}

}  // namespace lobby_bench
