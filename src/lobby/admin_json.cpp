/*
 * Turns named values into admin output, either as text or as JSON. Each add() renders its value in
 * both forms straight away and appends it as a field, so text(), keyLines() and json() only join
 * ready pieces, in the order the fields were added. listing() joins whole records the same way.
 */
#include "lobby/admin_json.h"

namespace {

// A value for a text line: as it is when it is one printable word,
// otherwise in double quotes with quotes, backslashes and unprintable
// bytes escaped.
std::string textValue(std::string_view text) {
  bool plain = !text.empty();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A space is enough to ask for quotes, yet the loop below copies it as it is; a line feed
    // becomes \x0a. Bytes from 0x80 up count as plain, so UTF-8 text stays readable.
    if (byte <= 0x20 || byte == '"' || byte == '\\' || byte == 0x7f) plain = false;
  }
  if (plain) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

AdminRecord& AdminRecord::add(std::string_view key, std::string_view text) {
  fields_.push_back({std::string(key), textValue(text), jsonString(text)});
  return *this;
}

AdminRecord& AdminRecord::add(std::string_view key, int64_t number) {
  const std::string text = std::to_string(number);
  fields_.push_back({std::string(key), text, text});
  return *this;
}

AdminRecord& AdminRecord::add(std::string_view key, uint64_t number) {
  const std::string text = std::to_string(number);
  fields_.push_back({std::string(key), text, text});
  return *this;
}

AdminRecord& AdminRecord::add(std::string_view key, bool flag) {
  const std::string text = flag ? "true" : "false";
  fields_.push_back({std::string(key), text, text});
  return *this;
}

// The text form is quoted as one value after joining: the items a and b c give "a,b c", while JSON
// keeps them apart as ["a","b c"]. An empty list gives "" and [].
AdminRecord& AdminRecord::add(std::string_view key, const std::vector<std::string>& texts) {
  std::string text;
  std::string json = "[";
  for (const std::string& each : texts) {
    if (!text.empty()) text += ',';
    if (json.size() > 1) json += ',';
    text += each;
    json += jsonString(each);
  }
  fields_.push_back({std::string(key), textValue(text), json + "]"});
  return *this;
}

std::string AdminRecord::text() const {
  std::string line;
  for (const Field& field : fields_) {
    if (!line.empty()) line += ' ';
    line += field.key + "=" + field.text;
  }
  return line;
}

std::string AdminRecord::keyLines() const {
  std::string lines;
  for (const Field& field : fields_) lines += field.key + ": " + field.text + "\n";
  return lines;
}

std::string AdminRecord::json() const {
  std::string object = "{";
  for (const Field& field : fields_) {
    if (object.size() > 1) object += ',';
    object += jsonString(field.key) + ":" + field.json;
  }
  return object + "}";
}

// No records give an empty string as text, but [] and a line feed as JSON.
std::string listing(const std::vector<AdminRecord>& records, bool json) {
  std::string out;
  if (json) {
    out = "[";
    for (const AdminRecord& record : records) {
      if (out.size() > 1) out += ',';
      out += record.json();
    }
    return out + "]\n";
  }
  for (const AdminRecord& record : records) out += record.text() + "\n";
  return out;
}
