// The admin line parser: a table of lines and what each becomes.
#include <gtest/gtest.h>

#include "admin/admin_request.h"

namespace {

// The defaults are expectations too: a row that parses and names only its verb still requires no
// JSON flag, an empty target, number 0 and an empty text. In rows with another result they are not
// looked at.
struct LineCase {
  std::string line;
  AdminParse result;
  AdminVerb verb = AdminVerb::Help;
  bool json = false;
  std::string target = "";
  int64_t number = 0;
  std::string text = "";
};

TEST(AdminParser, LinesReadAsTheProtocolSays) {
  // A ban's duration counts only straight after the address: "2h spam bot" gives 7200 seconds and
  // "spam bot", while "spam 2h" is all reason and the number stays 0. Blanks around a free text
  // are dropped and those inside it kept, as in "too  loud", but a tab inside becomes a space. The
  // row with a NUL passes its length, 7, because a plain literal would end at "say a".
  const LineCase cases[] = {
      {"", AdminParse::Empty},
      {" \t ", AdminParse::Empty},
      {"help", AdminParse::Ok, AdminVerb::Help},
      {"status\r", AdminParse::Ok, AdminVerb::Status},
      {"users --json", AdminParse::Ok, AdminVerb::Users, true},
      {"--json games", AdminParse::Bad},  // the command comes first
      {"games\t--json", AdminParse::Ok, AdminVerb::Games, true},
      {"help --json", AdminParse::Bad},   // not a listing
      {"status now", AdminParse::Bad},
      {"kick", AdminParse::Bad},
      {"kick Bob", AdminParse::Ok, AdminVerb::Kick, false, "Bob"},
      {"kick 10.0.0.5  too  loud ", AdminParse::Ok, AdminVerb::Kick, false, "10.0.0.5", 0, "too  loud"},
      {"ban 10.1.2.3/8", AdminParse::Ok, AdminVerb::Ban, false, "10.1.2.3/8"},
      {"ban 10.0.0.5 2h spam bot", AdminParse::Ok, AdminVerb::Ban, false, "10.0.0.5", 7200, "spam bot"},
      {"ban 10.0.0.5 spam 2h", AdminParse::Ok, AdminVerb::Ban, false, "10.0.0.5", 0, "spam 2h"},
      {"ban 10.0.0.5 reason\twith tab", AdminParse::Ok, AdminVerb::Ban, false, "10.0.0.5", 0, "reason with tab"},
      {"ban Bob", AdminParse::Bad},
      {"ban 10.0.0.256", AdminParse::Bad},
      {"ban 10.0.0.5/33", AdminParse::Bad},
      {"unban 10.0.0.0/8", AdminParse::Ok, AdminVerb::Unban, false, "10.0.0.0/8"},
      {"unban 10.0.0.0/8 extra", AdminParse::Bad},
      {"say", AdminParse::Bad},
      {"say  hello   all ", AdminParse::Ok, AdminVerb::Say, false, "", 0, "hello   all"},
      {"say \xc3\xa9t\xc3\xa9", AdminParse::Ok, AdminVerb::Say, false, "", 0, "\xc3\xa9t\xc3\xa9"},
      {"motd", AdminParse::Ok, AdminVerb::Motd},
      {"motd Welcome, be kind", AdminParse::Ok, AdminVerb::Motd, false, "", 0, "Welcome, be kind"},
      {"limits --json", AdminParse::Ok, AdminVerb::Limits, true},
      {"limit FramesPerSecond 50", AdminParse::Ok, AdminVerb::Limit, false, "FramesPerSecond", 50},
      {"limit FramesPerSecond -1", AdminParse::Bad},
      {"limit FramesPerSecond 1000000001", AdminParse::Bad},
      {"limit NoSuchLimit 5", AdminParse::Bad},
      {"limit FramesPerSecond", AdminParse::Bad},
      {"reload", AdminParse::Ok, AdminVerb::Reload},
      {"RELOAD", AdminParse::Bad},
      {"reopen-log", AdminParse::Ok, AdminVerb::ReopenLog},
      {"reopen-log now", AdminParse::Bad},
      {"shutdown", AdminParse::Bad},
      {std::string("say a\0b", 7), AdminParse::Garbage},
      {"status\x1b[A", AdminParse::Garbage},
      {"say \x7f", AdminParse::Garbage},
      {"\r", AdminParse::Empty},
      {"status\r\r", AdminParse::Garbage},  // only a last carriage return is the line's end
  };
  for (const LineCase& c : cases) {
    // Both are made anew for each row, so a value left by one line cannot satisfy the checks of
    // the next.
    AdminRequest request;
    std::string error;
    const AdminParse result = parseAdminLine(c.line, request, error);
    EXPECT_EQ(result, c.result) << c.line;
    // An error text must come with each refused line, and none with an accepted or an empty one.
    // The check uses the actual result, so it still means something when the line above has
    // failed.
    EXPECT_EQ(error.empty(), result == AdminParse::Ok || result == AdminParse::Empty) << c.line;
    // The fields are compared only when Ok was both expected and returned; after a wrong result,
    // already reported above, they would only add noise.
    if (result != AdminParse::Ok || c.result != AdminParse::Ok) continue;
    EXPECT_EQ(request.verb, c.verb) << c.line;
    EXPECT_EQ(request.json, c.json) << c.line;
    EXPECT_EQ(request.target, c.target) << c.line;
    EXPECT_EQ(request.number, c.number) << c.line;
    EXPECT_EQ(request.text, c.text) << c.line;
  }
}

// The flag needs "off" to be the whole text; with a word after it the line is an ordinary message
// and still parses. Both calls share one request, so the second also shows that a flag set by an
// earlier line is cleared.
TEST(AdminParser, MotdOffIsTheWordAlone) {
  AdminRequest request;
  std::string error;
  ASSERT_EQ(parseAdminLine("motd off", request, error), AdminParse::Ok);
  EXPECT_TRUE(request.motdOff);
  ASSERT_EQ(parseAdminLine("motd off today", request, error), AdminParse::Ok);
  EXPECT_FALSE(request.motdOff);
}

TEST(AdminParser, BanRangeIsMaskedToItsPrefix) {
  AdminRequest request;
  std::string error;
  ASSERT_EQ(parseAdminLine("ban 10.1.2.3/16", request, error), AdminParse::Ok);
  EXPECT_EQ(request.network, 0x0a010000u);
  EXPECT_EQ(request.prefix, 16);
}

}  // namespace
