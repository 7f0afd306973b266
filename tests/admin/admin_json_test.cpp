// The two forms of an admin listing: text lines and JSON, for values that
// people and clients choose (names hold any bytes).
#include <gtest/gtest.h>

#include "admin/admin_json.h"

namespace {

TEST(AdminRecord, ValuesAreQuotedAndEscapedInBothForms) {
  struct Case {
    std::string value;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"Bob", "Bob", "\"Bob\""},
      {"", "\"\"", "\"\""},
      {"Race 1", "\"Race 1\"", "\"Race 1\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\"", "\"a\\\\b\""},
      {std::string("n\0l\n", 4), "\"n\\x00l\\x0a\"", "\"n\\u0000l\\u000a\""},
      {"\xc3\xa9", "\xc3\xa9", "\"\\u00c3\\u00a9\""},
      {"x=y", "x=y", "\"x=y\""},
  };
  for (const Case& c : cases) {
    AdminRecord record;
    record.add("name", c.value);
    EXPECT_EQ(record.text(), "name=" + c.text) << c.value;
    EXPECT_EQ(record.json(), "{\"name\":" + c.json + "}") << c.value;
  }
}

TEST(AdminRecord, ListingsAreLinesOrOneArray) {
  AdminRecord first;
  first.add("id", std::string_view("10.0.0.5")).add("players", uint64_t{3}).add("started", true);
  AdminRecord second;
  // In text a list is joined with commas and quoted as one value, here because "Bo b" holds a
  // blank; JSON keeps the members apart.
  second.add("members", std::vector<std::string>{"Al", "Bo b"}).add("max", int64_t{-1});
  EXPECT_EQ(listing({first, second}, false), "id=10.0.0.5 players=3 started=true\nmembers=\"Al,Bo b\" max=-1\n");
  EXPECT_EQ(listing({first, second}, true),
            "[{\"id\":\"10.0.0.5\",\"players\":3,\"started\":true},{\"members\":[\"Al\",\"Bo b\"],\"max\":-1}]\n");
  // An empty JSON listing is still a complete array, while an empty text listing has no line at
  // all.
  EXPECT_EQ(listing({}, true), "[]\n");
  EXPECT_EQ(listing({}, false), "");
  EXPECT_EQ(first.keyLines(), "id: 10.0.0.5\nplayers: 3\nstarted: true\n");
}

}  // namespace
