// The texts of the master-list exchange: lines of the reference document,
// the registration query and the test of the script's answer.
#include <string>

#include <gtest/gtest.h>

#include "masterlist/take_line.h"
#include "net/server_version.h"

namespace {

// Takes two lines in a row from the same text, as takeLine cuts what it returns off the front.
// "a\nb\nc\n" gives "a", then "b", and leaves "c\n". In the last case the carriage return before
// the line feed goes, but the one in front of x stays.
TEST(TakeLineTest, ReferenceDocumentGivesHostAndPath) {
  const struct {
    const char* name;
    std::string document;
    std::string host;
    std::string path;
    std::string rest;
  } cases[] = {
      {"line feeds", "web.example\ncgi-bin/zor.pl\n", "web.example", "cgi-bin/zor.pl", ""},
      {"carriage returns are dropped", "web.example\r\ncgi-bin/zor.pl\r\n", "web.example", "cgi-bin/zor.pl", ""},
      {"one line without a line feed", "web.example", "web.example", "", ""},
      {"only the first two of three lines", "a\nb\nc\n", "a", "b", "c\n"},
      {"empty document", "", "", "", ""},
      {"a bare carriage return line is empty", "\r\n\rx\n", "", "\rx", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because takeLine changes its argument and the cases are const.
    std::string document = c.document;
    EXPECT_EQ(takeLine(document, "\n"), c.host);
    EXPECT_EQ(takeLine(document, "\n"), c.path);
    EXPECT_EQ(document, c.rest);
  }
}

TEST(RegistrationQueryTest, PlainValuesStandAsTheyAre) {
  EXPECT_EQ(registrationQuery(serverVersion, "Lobby", "4077", "EU"),
            "?version=0.9b&action=reg&name=Lobby&port=4077&cont=EU");
}

// Values are percent-encoded byte by byte: a space becomes %20, & becomes %26, = becomes %3D, %
// becomes %25, a line feed %0A and the byte e9 %E9. Left as it is, the & would start a second cont
// field and the line feed would end the request.
TEST(RegistrationQueryTest, ValuesCanNeitherAddFieldsNorEndTheRequestLine) {
  EXPECT_EQ(registrationQuery(serverVersion, "My Lobby&cont=SA=100%\n\xe9", "4077", "EU"),
            "?version=0.9b&action=reg&name=My%20Lobby%26cont%3DSA%3D100%25%0A%E9&port=4077&cont=EU");
  EXPECT_EQ(registrationQuery("0.9b", "x", "40 77", "E&U"), "?version=0.9b&action=reg&name=x&port=40%2077&cont=E%26U");
}

TEST(UnregistrationQueryTest, NamesThePortWhenOneIsKnown) {
  EXPECT_EQ(unregistrationQuery("4077"), "?action=unreg&port=4077");
  EXPECT_EQ(unregistrationQuery("40&77"), "?action=unreg&port=40%2677");
  EXPECT_EQ(unregistrationQuery(""), "?action=unreg") << "before any registration: the earlier form";
}

// The match is exact: a carriage return between "Ok" and its line feed, another case of letters or
// a missing feed on either side makes it a refusal.
TEST(IsOkAnswerTest, OkNeedsALineFeedOnEachSide) {
  const struct {
    std::string answer;
    bool ok;
  } cases[] = {
      {"\nOk\n", true},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\nOk\n", true},
      {"first\nsecond\nOk\nmore", true},
      {"Ok", false},
      {"Ok\n", false},
      {"\nOK\n", false},
      {"\nok\n", false},
      {"text\nOk", false},
      {"\nOk\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOkAnswer(c.answer), c.ok) << testing::PrintToString(c.answer);
}

}  // namespace
