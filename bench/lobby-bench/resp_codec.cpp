/*
 * Parses RESP replies by recursive descent and builds commands. parseResp() puts a Cursor on the
 * first byte and parseValue() reads one type line, then whatever that type says must follow,
 * calling itself for array elements. No state survives a call, so an incomplete reply is parsed
 * again from its start when more bytes are there.
 */
#include "lobby-bench/resp_codec.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace lobby_bench {
namespace {

// Replies nest this deep at most; deeper input is taken as garbage.
constexpr int kMaxDepth = 8;
// Redis's own limit on a bulk string.
constexpr int64_t kMaxBulkBytes = 512LL * 1024 * 1024;
// Enough decimal digits for any length or count RESP carries.
constexpr size_t kMaxDigits = 18;

enum class Step { Done, Incomplete, Malformed };

// The unread bytes, from at up to but not including end; at moves forward only and never passes
// end.
struct Cursor {
  const uint8_t* at;
  const uint8_t* end;
};

// The text of the line that starts at cursor (its type byte excluded), up
// to its CRLF; the cursor moves past the CRLF.
Step readLine(Cursor& cursor, std::span<const uint8_t>& line) {
  // Needs at least the type byte to be present, which parseValue() checks first; otherwise the
  // length given to memchr would wrap.
  const uint8_t* start = cursor.at + 1;
  const auto* newline = static_cast<const uint8_t*>(std::memchr(start, '\n', static_cast<size_t>(cursor.end - start)));
  if (newline == nullptr) return Step::Incomplete;
  // With newline == start, newline[-1] would be the type byte and not part of the line.
  if (newline == start || newline[-1] != '\r') return Step::Malformed;
  line = {start, static_cast<size_t>(newline - 1 - start)};
  cursor.at = newline + 1;
  return Step::Done;
}

bool readInteger(std::span<const uint8_t> line, int64_t& value) {
  const bool negative = !line.empty() && line[0] == '-';
  const auto digits = line.subspan(negative ? 1 : 0);
  // Refuses an empty line and a lone '-'. Eighteen digits stay below 10^18, so the sum below
  // cannot overflow an int64_t.
  if (digits.empty() || digits.size() > kMaxDigits) return false;
  int64_t number = 0;
  for (uint8_t digit : digits) {
    if (digit < '0' || digit > '9') return false;
    number = number * 10 + (digit - '0');
  }
  value = negative ? -number : number;
  return true;
}

Step parseValue(Cursor& cursor, RespItem* item, RespReply* reply, int depth) {
  if (cursor.at >= cursor.end) return Step::Incomplete;
  // The outermost value has depth 0, so depth 8 is still read; the limit bounds the recursion.
  if (depth > kMaxDepth) return Step::Malformed;
  const uint8_t type = *cursor.at;
  std::span<const uint8_t> line;
  const Step step = readLine(cursor, line);
  if (step != Step::Done) return step;
  RespItem parsed;
  switch (type) {
    case '+':
    case '-':
      parsed.kind = type == '+' ? RespKind::Simple : RespKind::Error;
      parsed.text = line;
      break;
    case ':':
      parsed.kind = RespKind::Integer;
      if (!readInteger(line, parsed.integer)) return Step::Malformed;
      break;
    case '$': {
      int64_t length = 0;
      if (!readInteger(line, length) || length < -1 || length > kMaxBulkBytes) return Step::Malformed;
      // parsed keeps its default kind, Null.
      if (length == -1) break;  // the null bulk string
      // The two extra bytes are the closing CRLF: after "$4" the value needs 6 bytes, as in "PING"
      // and its CRLF.
      const auto need = static_cast<size_t>(length) + 2;
      if (static_cast<size_t>(cursor.end - cursor.at) < need) return Step::Incomplete;
      if (cursor.at[length] != '\r' || cursor.at[length + 1] != '\n') return Step::Malformed;
      parsed.kind = RespKind::Bulk;
      parsed.text = {cursor.at, static_cast<size_t>(length)};
      cursor.at += need;
      break;
    }
    case '*': {
      int64_t count = 0;
      if (!readInteger(line, count) || count < -1) return Step::Malformed;
      if (count == -1) break;  // the null array
      parsed.kind = RespKind::Array;
      parsed.integer = count;
      for (int64_t i = 0; i < count; ++i) {
        const bool keep = reply != nullptr && static_cast<size_t>(i) < RespReply::kMaxItems;
        // Elements beyond kMaxItems are parsed all the same, as the cursor must pass them to find
        // the reply's length. The null reply means that a nested array is measured and its own
        // elements are dropped.
        const Step inner = parseValue(cursor, keep ? &reply->items[static_cast<size_t>(i)] : nullptr, nullptr,
                                      depth + 1);
        if (inner != Step::Done) return inner;
      }
      // Reached only when every element is complete. Six elements give itemCount 4, while
      // top.integer holds 6.
      if (reply != nullptr) reply->itemCount = std::min<size_t>(static_cast<size_t>(count), RespReply::kMaxItems);
      break;
    }
    default:
      return Step::Malformed;
  }
  if (item != nullptr) *item = parsed;
  return Step::Done;
}

void appendDecimal(ByteBuffer& out, char type, size_t value) {
  // Room for the type, the 20 digits of the largest 64-bit value and CRLF, 23 in all.
  char text[24];
  text[0] = type;
  const std::string digits = std::to_string(value);
  std::memcpy(text + 1, digits.data(), digits.size());
  text[digits.size() + 1] = '\r';
  text[digits.size() + 2] = '\n';
  out.append(text, digits.size() + 3);
}

}  // namespace

long parseResp(std::span<const uint8_t> bytes, RespReply* reply) {
  Cursor cursor{bytes.data(), bytes.data() + bytes.size()};
  // Clears the count of an earlier parse; it stays 0 for a reply that is no array or is cut off.
  // top is written only on Done.
  if (reply != nullptr) reply->itemCount = 0;
  switch (parseValue(cursor, reply != nullptr ? &reply->top : nullptr, reply, 0)) {
    case Step::Done:
      return static_cast<long>(cursor.at - bytes.data());
    case Step::Incomplete:
      return 0;
    case Step::Malformed:
      break;
  }
  return -1;
}

// Lengths are sent ahead of the bytes, so a word may hold any bytes, CRLF included. The single
// word PING becomes "*1", "$4" and "PING", each ended by CRLF.
void appendCommand(ByteBuffer& out, std::initializer_list<std::span<const uint8_t>> words) {
  appendDecimal(out, '*', words.size());
  for (const auto& word : words) {
    appendDecimal(out, '$', word.size());
    out.append(word);
    out.append("\r\n", 2);
  }
}

}  // namespace lobby_bench
