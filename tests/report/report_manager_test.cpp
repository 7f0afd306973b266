#include "report/report_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A report manager whose log file and console both live in a temp folder.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/report-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    console_ = std::fopen((folder_ / "console").c_str(), "w+");
    report_ = std::make_unique<ReportManager>(fileno(console_));
  }
  void TearDown() override {
    report_.reset();
    std::fclose(console_);
    fs::remove_all(folder_);
  }

  std::string logText() {
    report_->flushLogFile();
    return readFile(folder_ / "zorserver.log");
  }
  std::string consoleText() {
    report_->waitForConsole(std::chrono::seconds(2));
    return readFile(folder_ / "console");
  }
  void openLog() { report_->openLogFile((folder_ / "zorserver.log").c_str()); }

  fs::path folder_;
  FILE* console_ = nullptr;
  std::unique_ptr<ReportManager> report_;
};

TEST_F(ReportTest, FileStartsWithTheBannerAndTheFirstLine) {
  { std::ofstream(folder_ / "zorserver.log") << "old run\n"; }
  openLog();
  const std::regex banner(
      "\n--- (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n"
      "[0-9]{2}:[0-9]{2}:[0-9]{2} zor   Report manager is initialized\n");
  EXPECT_TRUE(std::regex_match(logText(), banner)) << logText();
  EXPECT_EQ(consoleText(), "") << "Info lines stay off the console until the echo is on";
}

TEST_F(ReportTest, LineLayoutAndConsoleRouting) {
  openLog();
  report_->log(LogCategory::Server, LogLevel::Info, "New user %s", "1.2.3.4");
  report_->log(LogCategory::Net, LogLevel::Warning, "Only one connection per ip");
  report_->setConsoleEcho(true);
  report_->log(LogCategory::Sound, LogLevel::Info, "echoed");
  report_->log(LogCategory::Net, LogLevel::Error, "Could not send data to socket %d", 7);
  report_->log(static_cast<LogCategory>(20), static_cast<LogLevel>(7), "odd");

  const std::string time = "[0-9]{2}:[0-9]{2}:[0-9]{2} ";
  const std::regex logged("[\\s\\S]*" + time + "srv   New user 1\\.2\\.3\\.4\n" + time +
                          "net w Only one connection per ip\n" + time + "snd   echoed\n" + time +
                          "net E Could not send data to socket 7\n" + time + "UKN U odd\n");
  EXPECT_TRUE(std::regex_match(logText(), logged)) << logText();
  const std::regex echoed(time + "net w Only one connection per ip\n" + time + "snd   echoed\n" + time +
                          "net E Could not send data to socket 7\n" + time + "UKN U odd\n");
  EXPECT_TRUE(std::regex_match(consoleText(), echoed)) << consoleText();
}

TEST_F(ReportTest, NullFormatWritesNothingAndReleasesTheLock) {
  openLog();
  const std::string before = logText();
  report_->log(LogCategory::Server, LogLevel::Error, nullptr);
  report_->log(LogCategory::Server, LogLevel::Error, "after");
  EXPECT_NE(logText().find("after"), std::string::npos);
  EXPECT_EQ(logText().size(), before.size() + std::string("00:00:00 srv E after\n").size());
}

TEST_F(ReportTest, LongMessagesAreCutNotOverrun) {
  openLog();
  const std::string longText(ReportManager::kMessageBufferBytes + 500, 'x');
  report_->log(LogCategory::Server, LogLevel::Error, "%s", longText.c_str());
  const std::string text = logText();
  const size_t start = text.rfind("srv E ") + 6;
  EXPECT_EQ(text.size() - start - 1, ReportManager::kMessageBufferBytes - 1);
}

TEST_F(ReportTest, UnopenableFileLogsToTheConsoleOnly) {
  report_->openLogFile((folder_ / "missing" / "zorserver.log").c_str());
  EXPECT_FALSE(report_->logFileOpen());
  report_->log(LogCategory::Server, LogLevel::Info, "still seen");
  const std::regex console("could not open log file\n[0-9:]{8} zor   Report manager is initialized\n"
                           "[0-9:]{8} srv   still seen\n");
  EXPECT_TRUE(std::regex_match(consoleText(), console)) << consoleText();
}

TEST_F(ReportTest, FlushMakesLinesVisibleToReaders) {
  openLog();
  report_->log(LogCategory::Server, LogLevel::Info, "flushed line");
  report_->flushLogFile();
  EXPECT_NE(readFile(folder_ / "zorserver.log").find("flushed line"), std::string::npos);
}

TEST(ReportFatalTest, FatalLineReachesTheLogThenExitsWithOne) {
  char pattern[] = "/tmp/report-fatal-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const fs::path log = folder / "zorserver.log";
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "r", stdin);
        openLogFile(log.c_str());
        logMessage(LogCategory::Net, LogLevel::Fatal, "Could not open socket for listener");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(readFile(log).find("net F Could not open socket for listener\n"), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
