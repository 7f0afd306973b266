#include "admin/admin_json.h"

#include <algorithm>

namespace {

// How a quoted value writes the bytes it may not hold as they are.
struct EscapeForm {
  std::string_view prefix;  // before the two hex digits of the byte
  bool escapesHighBytes;    // 0x80 and above too, not only control bytes
};
constexpr EscapeForm kTextEscapes{"\\x", false};
constexpr EscapeForm kJsonEscapes{"\\u00", true};

// text in double quotes, quotes and backslashes after a backslash, the
// bytes form counts as unprintable as hex escapes.
std::string quoted(std::string_view text, const EscapeForm& form) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f || (form.escapesHighBytes && byte > 0x7f)) {
      out += form.prefix;
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A value for a text line: as it is when it is one printable word,
// otherwise quoted with \xNN escapes.
std::string textValue(std::string_view text) {
  const bool plain = !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || c == '"' || c == '\\' || byte == 0x7f;
  });
  return plain ? std::string(text) : quoted(text, kTextEscapes);
}

}  // namespace

std::string jsonString(std::string_view text) { return quoted(text, kJsonEscapes); }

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
