// The log file's rotation with the real binary and the real logrotate:
// SIGHUP reopens the log, the shipped logrotate file rotates it while
// clients play, and copytruncate works because the log appends.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/talking_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kShippedLogPath[] = "/var/lib/lobby-server/zorserver.log";
constexpr const char kShippedSignal[] = "systemctl kill";

std::string shippedConfig() {
  std::ifstream in(LOBBY_LOGROTATE_CONFIG);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the one line that contains marker by replacement; false when
// there is no such line.
bool replaceLine(std::string& text, const std::string& marker, const std::string& replacement) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return false;
  const size_t start = text.rfind('\n', at) + 1;
  text.replace(start, text.find('\n', at) - start, replacement);
  return true;
}

bool replaceText(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// Runs the real logrotate forced, with a state file of the folder's.
int runLogrotate(const fs::path& folder, const std::string& config) {
  std::ofstream(folder / "logrotate.conf") << config;
  const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\" logrotate -f -s '" + (folder / "state").string() + "' '" +
                              (folder / "logrotate.conf").string() + "' 2>&1";
  return std::system(command.c_str());
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string gunzipped(const fs::path& path) {
  const fs::path plain = path.string() + ".plain";
  if (std::system(("gzip -dc '" + path.string() + "' > '" + plain.string() + "'").c_str()) != 0) return {};
  return fileText(plain);
}

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// True when the first line (after its time stamp) is "Log file reopened".
bool startsWithReopened(const std::string& text) {
  static const std::string kLine = "zor   Log file reopened\n";
  return text.size() > 9 && text.compare(9, kLine.size(), kLine) == 0;
}

class LogRotation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.process().output();
    alice_ = server_.named(2, "Alice");
    bob_ = server_.named(3, "Bob");
    ASSERT_TRUE(alice_ != nullptr && bob_ != nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(server_.process().countInLog("lost connection"), 0) << "no client lost";
    server_.process().signal(SIGINT);
    EXPECT_EQ(server_.process().waitExit(), 1);
  }

  fs::path logPath() const { return server_.folder() / "zorserver.log"; }

  TalkingServer server_;
  TestClient* alice_ = nullptr;
  TestClient* bob_ = nullptr;
};

// SIGHUP, again and again: the log goes on in the same file (no truncation,
// no second banner), every SIGHUP is one "Log file reopened", and the
// clients are served throughout.
TEST_F(LogRotation, EverySighupReopensTheLogAndNoClientIsLost) {
  ASSERT_TRUE(TalkingServer::sendReports(*alice_, 0, 9));
  ASSERT_TRUE(server_.waitForReport(9));
  for (int round = 1; round <= 3; ++round) {
    server_.process().signal(SIGHUP);
    ASSERT_TRUE(server_.process().waitForLogCount("zor   Log file reopened", round)) << round;
    EXPECT_TRUE(TalkingServer::gameTimeAnswered(*alice_)) << round;
    EXPECT_TRUE(TalkingServer::gameTimeAnswered(*bob_)) << round;
  }
  ASSERT_TRUE(TalkingServer::sendReports(*bob_, 10, 19));
  ASSERT_TRUE(server_.waitForReport(19));
  const std::string log = server_.process().logText();
  EXPECT_EQ(reportNumbers(log), numbersUpTo(20));
  EXPECT_EQ(server_.process().countInLog("zor   Log file reopened"), 3);
  EXPECT_EQ(server_.process().countInLog("\n--- "), 1) << "one banner";
  EXPECT_EQ(server_.process().countInLog("Report manager is initialized"), 1);
  EXPECT_FALSE(hasNul(log));
}

// The shipped file, with only the log's path and the signal command made
// the test's, rotates twice while a client keeps reporting: the numbered
// lines are split between the three files in order, none lost or doubled.
TEST_F(LogRotation, ShippedLogrotateFileRotatesWhileClientsPlay) {
  std::string config = shippedConfig();
  ASSERT_TRUE(replaceText(config, kShippedLogPath, logPath().string())) << config;
  ASSERT_TRUE(replaceLine(config, kShippedSignal, "        kill -HUP " + std::to_string(server_.process().pid())))
      << config;

  std::atomic<int> rotated{0};
  std::vector<int> statuses;
  std::thread rotator([&] {
    for (int round = 1; round <= 2; ++round) {
      statuses.push_back(runLogrotate(server_.folder(), config));
      // The next rotation needs the new file, with its first line on disk.
      server_.process().waitForLog("Log file reopened");
      rotated.store(round);
    }
  });
  int sent = 0;
  constexpr int kBatch = 20;
  constexpr int kMaxBatches = 500;  // far more than two rotations need
  for (int batch = 0; batch < kMaxBatches && rotated.load() < 2; ++batch, sent += kBatch) {
    ASSERT_TRUE(TalkingServer::sendReports(*alice_, sent, sent + kBatch - 1));
    ASSERT_TRUE(TalkingServer::gameTimeAnswered(*alice_));
    ASSERT_TRUE(TalkingServer::gameTimeAnswered(*bob_));
  }
  rotator.join();
  ASSERT_EQ(rotated.load(), 2);
  EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
  ASSERT_TRUE(TalkingServer::sendReports(*bob_, sent, sent + kBatch - 1));
  sent += kBatch;
  ASSERT_TRUE(server_.waitForReport(sent - 1));

  const std::string oldest = gunzipped(server_.folder() / "zorserver.log.2.gz");
  const std::string older = fileText(server_.folder() / "zorserver.log.1");
  const std::string current = server_.process().logText();
  EXPECT_EQ(oldest.rfind("\n--- ", 0), 0u) << "the first file has the banner";
  EXPECT_TRUE(startsWithReopened(older)) << older.substr(0, 80);
  EXPECT_TRUE(startsWithReopened(current)) << current.substr(0, 80);
  for (const std::string* text : {&oldest, &older, &current}) EXPECT_FALSE(hasNul(*text));
  EXPECT_EQ(reportNumbers(oldest + older + current), numbersUpTo(sent));
  EXPECT_FALSE(reportNumbers(older).empty()) << "lines were logged between the rotations";
}

// copytruncate instead of the signal: the log is copied and truncated in
// place, and the server's next line lands at offset 0, not after a hole.
TEST_F(LogRotation, CopytruncateLeavesNoHole) {
  std::string config = shippedConfig();
  ASSERT_TRUE(replaceText(config, kShippedLogPath, logPath().string())) << config;
  const size_t script = config.find("    postrotate");
  const size_t scriptEnd = config.find("endscript\n");
  ASSERT_TRUE(script != std::string::npos && scriptEnd != std::string::npos) << config;
  config.replace(script, scriptEnd + 10 - script, "    copytruncate\n");

  ASSERT_TRUE(TalkingServer::sendReports(*alice_, 0, 9));
  ASSERT_TRUE(server_.waitForReport(9));
  ASSERT_EQ(runLogrotate(server_.folder(), config), 0);
  ASSERT_TRUE(TalkingServer::sendReports(*alice_, 10, 19));
  ASSERT_TRUE(server_.waitForReport(19));

  const std::string old = fileText(server_.folder() / "zorserver.log.1");
  const std::string current = server_.process().logText();
  EXPECT_EQ(reportNumbers(old), numbersUpTo(10));
  EXPECT_EQ(reportNumbers(old + current), numbersUpTo(20));
  ASSERT_FALSE(current.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(current[0]))) << "a time stamp at offset 0";
  EXPECT_FALSE(hasNul(current));
  EXPECT_EQ(current.find("Log file reopened"), std::string::npos);
}

}  // namespace
