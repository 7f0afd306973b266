// The bans: address ranges, durations, and the file's text read back,
// with malformed and expired lines.
#include <gtest/gtest.h>

#include "admin/ban_list.h"

namespace {

TEST(BanList, AddressRangesAndDurationsRead) {
  struct RangeCase {
    std::string text;
    bool ok;
    uint32_t network = 0;
    int prefix = 32;
  };
  const RangeCase ranges[] = {
      {"10.0.0.5", true, 0x0a000005, 32},     {"10.9.8.7/8", true, 0x0a000000, 8},
      {"0.0.0.0/0", true, 0, 0},              {"255.255.255.255", true, 0xffffffff, 32},
      {"10.0.0", false},                      {"10.0.0.5.6", false},
      {"10.0.0.256", false},                  {"10..0.5", false},
      {"10.0.0.5/", false},                   {"10.0.0.5/33", false},
      {"10.0.0.5/-1", false},                 {" 10.0.0.5", false},
      {"0x0a.0.0.5", false},                  {"1000.0.0.5", false},
      {"", false},                            {"10.0.0.5/080", false},
  };
  for (const RangeCase& c : ranges) {
    uint32_t network = 0;
    int prefix = 0;
    EXPECT_EQ(parseAddressRange(c.text, network, prefix), c.ok) << c.text;
    // What a refused text leaves in the two outputs is not part of the contract checked here.
    if (!c.ok) continue;
    EXPECT_EQ(network, c.network) << c.text;
    EXPECT_EQ(prefix, c.prefix) << c.text;
  }
  struct DurationCase {
    std::string text;
    bool ok;
    int64_t seconds = 0;
  };
  // One whole number and one unit letter are required: 7d is 7 * 86400 = 604800. Zero is refused,
  // and so is 99999d, which is well formed but too long.
  const DurationCase durations[] = {
      {"90s", true, 90}, {"30m", true, 1800}, {"12h", true, 43200}, {"7d", true, 604800},
      {"0s", false},     {"5", false},        {"h", false},         {"5w", false},
      {"-5m", false},    {"99999d", false},   {"1.5h", false},      {"", false},
  };
  for (const DurationCase& c : durations) {
    int64_t seconds = 0;
    EXPECT_EQ(parseDuration(c.text, seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

TEST(BanList, CoversItsRangeOnlyUntilItExpires) {
  BanList list;
  list.add({0x0a000000, 8, 2000, 1000, "ban", "spam"});
  list.add({0xc0a80105, 32, 0, 1000, "ban", ""});
  EXPECT_NE(list.find(0x0a7f0001, 1999), nullptr);
  EXPECT_EQ(list.find(0x0a7f0001, 2000), nullptr) << "expired at its time";
  EXPECT_EQ(list.find(0x0b000001, 1500), nullptr);
  EXPECT_NE(list.find(0xc0a80105, 999999), nullptr) << "no expiry";
  EXPECT_EQ(list.find(0xc0a80106, 1500), nullptr);
  // The lookups above only passed over the expired ban, so it is still there to be counted. The
  // ban with expiry 0 must survive, although 0 is less than the time given.
  EXPECT_EQ(list.dropExpired(2000), 1u);
  EXPECT_EQ(list.bans().size(), 1u);
  // The same range again replaces the ban.
  list.add({0xc0a80105, 32, 5000, 1200, "ban", "again"});
  ASSERT_EQ(list.bans().size(), 1u);
  EXPECT_EQ(list.bans()[0].reason, "again");
  // Network and prefix together name a ban. The second removal finds nothing, which also shows
  // that the replacement left no duplicate behind.
  EXPECT_TRUE(list.remove(0xc0a80105, 32));
  EXPECT_FALSE(list.remove(0xc0a80105, 32));
}

TEST(BanList, FileTextReadsBackAndBadLinesAreSkipped) {
  BanList list;
  const int64_t made = 1798761600;  // 2027-01-01T00:00:00Z
  list.add({0x0a000000, 8, 0, made, "ban", "a whole network"});
  list.add({0x7f000005, 32, made + 3600, made, "ban", ""});
  BanList read;
  std::vector<std::string> problems;
  // Reading takes the current time, here the moment the bans were made, so the one that ends an
  // hour later is still in force and comes back too.
  read.readText(list.fileText(), made, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(read.bans(), list.bans());
  EXPECT_NE(list.fileText().find("10.0.0.0/8\tnever\t2027-01-01T00:00:00Z\tban\ta whole network\n"),
            std::string::npos)
      << list.fileText();

  const std::string text =
      "# a comment\n"
      "\n"
      "10.0.0.0/8\tnever\t2027-01-01T00:00:00Z\tban\tkept\r\n"
      "10.0.0.0/8 never 2027-01-01T00:00:00Z ban blanks\n"            // line 4: not tab-separated
      "10.0.0.300\tnever\t2027-01-01T00:00:00Z\tban\tbad address\n"  // 5
      "10.1.0.0/16\tsoon\t2027-01-01T00:00:00Z\tban\tbad expiry\n"   // 6
      "10.2.0.0/16\t2027-01-01T00:00:00Z\t2027-01-01T00:00:00Z\tban\texpired\n"
      "10.3.0.0/16\tnever\t2027-13-01T00:00:00Z\tban\tbad month\n"   // 8
      "10.4.0.0/16\tnever\t2027-01-01T00:00:00Z\t\tno command\n"     // 9
      "10.5.0.0/16\tnever\t2027-01-01T00:00:00Z\tban\n"              // 10: four fields
      "10.6.0.0/16\tnever\t0227-01-01T00:00:00Z\tban\tyear 227\n"      // 11
      "10.7.0.0/16\t1970-01-01T00:00:00Z\t2027-01-01T00:00:00Z\tban\tepoch\n"  // 12: no "never" in disguise
      "10.8.0.0/16\tnever\t2027-01-01T00:00:00Z\tban\tcr\r\r\n"              // 13: a control byte in the reason
      "10.9.0.0/16\tnever\t2027-02-31T00:00:00Z\tban\tno such day\n";       // 14
  read.readText(text, made + 60, problems);
  ASSERT_EQ(read.bans().size(), 1u);
  EXPECT_EQ(read.bans()[0].reason, "kept");
  const std::vector<std::string> expected = {"line 4 is not a ban, skipped", "line 5 is not a ban, skipped",
                                             "line 6 is not a ban, skipped", "line 8 is not a ban, skipped",
                                             "line 9 is not a ban, skipped", "line 10 is not a ban, skipped",
                                             "line 11 is not a ban, skipped", "line 12 is not a ban, skipped",
                                             "line 13 is not a ban, skipped", "line 14 is not a ban, skipped"};
  EXPECT_EQ(problems, expected);
}

}  // namespace
