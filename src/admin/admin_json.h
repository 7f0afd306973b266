// AdminRecord: one record of an admin listing, written either as a text
// line ("key=value key=value", values with blanks in double quotes) or as
// a JSON object, so each listing is built once for both forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class AdminRecord {
 public:
  AdminRecord& add(std::string_view key, std::string_view text);
  AdminRecord& add(std::string_view key, int64_t number);
  AdminRecord& add(std::string_view key, uint64_t number);
  AdminRecord& add(std::string_view key, bool flag);
  AdminRecord& add(std::string_view key, const std::vector<std::string>& texts);

  std::string text() const;
  // One "key: value" line per field, for a single record read by people.
  std::string keyLines() const;
  std::string json() const;

 private:
  struct Field {
    std::string key;
    std::string text;  // as typed for text, the JSON form for the rest
    std::string json;
  };
  std::vector<Field> fields_;
};

// text as a JSON string, quotes included; bytes that are not printable
// ASCII are \u00XX escapes of each byte (names are raw bytes).
std::string jsonString(std::string_view text);
// records as text lines, or as a JSON array on one line.
std::string listing(const std::vector<AdminRecord>& records, bool json);
