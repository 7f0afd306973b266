// The real binary with a console that nobody reads or that goes away: the
// lobby is served on, the log file gets every line, and the server still
// stops by itself.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/talking_server.h"

namespace {

// A name this long makes each report line about 250 bytes, so a few
// thousand lines are more than the console pipe and the writer's queue.
const std::string kLongName(200, 'L');
constexpr int kFloodReports = 8000;

class ConsoleStall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.process().output();
    client_ = server_.named(2, kLongName);
    ASSERT_NE(client_, nullptr);
  }

  TalkingServer server_;
  TestClient* client_ = nullptr;
};

// From here on the test does not read the console until it says so.
TEST_F(ConsoleStall, FullConsolePipeDoesNotStallTheLobby) {
  ASSERT_TRUE(TalkingServer::sendReports(*client_, 0, kFloodReports - 1));
  ASSERT_TRUE(server_.waitForReport(kFloodReports - 1, 60000)) << "the lobby went on with the console full";
  EXPECT_TRUE(TalkingServer::gameTimeAnswered(*client_)) << "answered while the pipe is full";
  EXPECT_EQ(reportNumbers(server_.process().logText()), numbersUpTo(kFloodReports)) << "the file has every line";

  // The console is read again: the server says how many lines it missed.
  ServerProcess& process = server_.process();
  ASSERT_TRUE(process.waitForOutput("console lines dropped\n", 10000));
  const std::string log = process.logText();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, std::regex("zor w ([0-9]+) console lines dropped\n")));
  const int dropped = std::stoi(match[1]);
  EXPECT_GT(dropped, 0);
  const std::vector<int> seen = reportNumbers(process.output());
  EXPECT_EQ(static_cast<int>(seen.size()) + dropped, kFloodReports);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "console lines keep their order";
  EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end()) << "none twice";

  process.signal(SIGINT);
  EXPECT_EQ(process.waitExit(), 1);
}

TEST_F(ConsoleStall, StopIsNotHeldUpByAConsoleNobodyReads) {
  ASSERT_TRUE(TalkingServer::sendReports(*client_, 0, kFloodReports / 2));
  ASSERT_TRUE(server_.waitForReport(kFloodReports / 2, 60000));
  server_.process().signal(SIGINT);
  EXPECT_EQ(server_.process().waitExit(10000, ServerProcess::kLeaveConsoleUnread), 1);
  EXPECT_NE(server_.process().logText().find("Network manager is destroyed"), std::string::npos);
}

// A console that goes away (EPIPE; SIGPIPE is ignored) is given up with one
// line in the log file; the clients are served and the server stops as
// always.
TEST_F(ConsoleStall, ClosedConsoleIsGivenUpAndTheServerGoesOn) {
  server_.process().closeConsole();
  ASSERT_TRUE(TalkingServer::sendReports(*client_, 0, 9));
  ASSERT_TRUE(server_.process().waitForLog("zor w Console closed; lines go to the log file only\n"));
  ASSERT_TRUE(TalkingServer::sendReports(*client_, 10, 19));
  ASSERT_TRUE(server_.waitForReport(19));
  EXPECT_TRUE(TalkingServer::gameTimeAnswered(*client_));
  EXPECT_EQ(reportNumbers(server_.process().logText()), numbersUpTo(20));
  EXPECT_EQ(server_.process().countInLog("Console closed"), 1);
  server_.process().signal(SIGINT);
  EXPECT_EQ(server_.process().waitExit(), 1) << "not ended by SIGPIPE";
}

}  // namespace
