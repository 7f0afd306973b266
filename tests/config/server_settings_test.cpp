/*
 * Checks how the server's settings file becomes a ServerSettings value, and how listen addresses
 * are parsed. Settings tests mostly write a file into a fresh temporary folder, read it through
 * readFrom(), then compare both the values and the list of problems. Reading never stops at a bad
 * line: it adds one problem, the setting falls back to its default, and the other lines still
 * count. The final test joins the two halves, since a metrics address that does not parse is
 * reported and leaves the metrics off.
 */
#include "config/server_settings.h"
#include "config/listen_address.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

// Callers that do not care whether the file exists leave found null, and it is passed on as null.
ServerSettings readFrom(const TempFolder& folder, std::vector<std::string>& problems, bool* found = nullptr) {
  return readServerSettings((folder.path() / kServerSettingsFileName).string(), problems, found);
}

TEST(ServerSettings, MissingFileGivesTheDefaultsAndWritesNothing) {
  TempFolder folder;
  std::vector<std::string> problems;
  // Starts as the opposite of the expected answer, so the reader has to set it.
  bool found = true;
  EXPECT_EQ(readFrom(folder, problems, &found), ServerSettings{});
  EXPECT_FALSE(found);
  EXPECT_TRUE(problems.empty());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / kServerSettingsFileName));
}

// The shipped example names every key with its default, so copying it
// changes nothing and an operator reads the defaults there.
TEST(ServerSettings, ShippedExampleHoldsEveryKeyWithItsDefault) {
  std::vector<std::string> problems;
  bool found = false;
  EXPECT_EQ(readServerSettings(LOBBY_SETTINGS_EXAMPLE, problems, &found), ServerSettings{});
  EXPECT_TRUE(found);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();

  TempFolder folder;
  // One key per line, in the example file's order: each change adds a line.
  const std::vector<std::string> keys = {
      "FramesPerSecond",
      "FrameBurst",
      "LobbyBytesPerSecond",
      "LobbyBurstBytes",
      "LobbyChatPerSecond",
      "LobbyChatBurst",
      "UserBytesPerSecond",
      "UserBurstBytes",
      "GameBytesPerSecond",
      "GameBurstBytes",
      "LobbyTotalBytesPerSecond",
      "LobbyTotalBurstBytes",
      "LobbyBlockBytesPerSecond",
      "LobbyBlockBurstBytes",
      "LobbyLineBytes",
      "NameTimeout",
      "FrameTimeout",
      "IdleSlotSeconds",
      "ConnectionsPer24",
      "OutputTotalMiB",
      "OutputSoftMiB",
      "OutputSoftSeconds",
      "InputTotalMiB",
      "LogLinesPer10s",
      "LogBytesPer10s",
      "LogTotalBytesPer10s",
  };
  EXPECT_EQ(limitNames(), keys);
  std::string zeros = "[Limits]\n";
  for (const std::string& key : keys) zeros += key + "=0\n";
  folder.write(kServerSettingsFileName, zeros);
  const Limits off = readFrom(folder, problems).limits;
  EXPECT_TRUE(problems.empty());
  // Every field of Limits is one setting: all of them 0 means each key
  // reached a field of its own.
  static_assert(sizeof(Limits) % sizeof(int64_t) == 0);
  std::array<int64_t, sizeof(Limits) / sizeof(int64_t)> fields{};
  std::memcpy(fields.data(), &off, sizeof off);
  // The struct is viewed as an array of 64-bit integers, so its size gives the number of fields. A
  // 27th field without a key would make this differ from the 26 names.
  EXPECT_EQ(fields.size(), keys.size()) << "a field of Limits has no key";
  for (size_t index = 0; index < fields.size(); ++index) EXPECT_EQ(fields[index], 0) << "field " << index;
}

TEST(ServerSettings, ValuesOverrideTheDefaultsInTheirSectionOnly) {
  TempFolder folder;
  folder.write(kServerSettingsFileName,
               "; a comment\n[Other]\nNameTimeout=5\n[Limits]\nNameTimeout = 7 \n FrameBurst=0\n"
               "FramesPerSecond=1\nFramesPerSecond=1000000000\n");
  std::vector<std::string> problems;
  // NameTimeout under [Other] is ignored without a problem, and the blanks around 7 are dropped. A
  // FrameBurst of 0 is a valid value, not a missing one.
  const Limits limits = readFrom(folder, problems).limits;
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(limits.nameTimeoutSeconds, 7);
  EXPECT_EQ(limits.frameBurst, 0);
  EXPECT_EQ(limits.framesPerSecond, kMaxSettingValue) << "the last of a repeated key counts";
  EXPECT_EQ(limits.frameTimeoutSeconds, Limits{}.frameTimeoutSeconds);
}

TEST(ServerSettings, EachMalformedValueIsOneProblemAndKeepsItsDefault) {
  // Only plain digits up to 1000000000 are accepted: signs, exponents, hex and trailing letters
  // fail, and so does one past the maximum. The last value does not even fit in 64 bits.
  for (const std::string value : {"", "-1", "+5", "abc", "12x", "1e3", "0x10", "1000000001",
                                  "99999999999999999999999"}) {
    SCOPED_TRACE("value '" + value + "'");
    TempFolder folder;
    folder.write(kServerSettingsFileName, "[Limits]\nNameTimeout=" + value + "\nFrameTimeout=3\n");
    std::vector<std::string> problems;
    const Limits limits = readFrom(folder, problems).limits;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("NameTimeout"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("the default 60 is used"), std::string::npos) << problems[0];
    EXPECT_EQ(limits.nameTimeoutSeconds, 60);
    // The line after the malformed one is still read.
    EXPECT_EQ(limits.frameTimeoutSeconds, 3);
  }
}

TEST(ServerSettings, UnknownKeyIsAProblem) {
  TempFolder folder;
  // Differs from NameTimeout only in the capital O, so key names are case-sensitive.
  folder.write(kServerSettingsFileName, "[Limits]\nNameTimeOut=5\n");
  std::vector<std::string> problems;
  EXPECT_EQ(readFrom(folder, problems), ServerSettings{});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("Unknown setting NameTimeOut in [Limits]"), std::string::npos) << problems[0];
}

// The operator's keys live in sections of their own; a bad interval is
// one problem and keeps its default.
TEST(ServerSettings, OperatorKeysAreReadFromTheirSections) {
  struct Case {
    std::string file;
    // In order: admin socket, message file, statistics interval, session timeout. The defaults are
    // "", "motd.txt", 300 and 300.
    OperatorSettings expected;
    size_t problems;
  };
  // An empty MotdFile is taken as given, not replaced by the default. When SessionTimeout is 9 and
  // then -1, the last one counts although it is malformed, so the result is 300 and not 9. A known
  // key in the wrong section is a problem like an unknown one.
  const Case cases[] = {
      {"[Admin]\nSocket = /run/x/admin.sock\n", {"/run/x/admin.sock", "motd.txt", 300, 300}, 0},
      {"[Lobby]\nMotdFile=news.txt\n[Log]\nStatsSeconds=0\n", {"", "news.txt", 0, 300}, 0},
      {"[Lobby]\nMotdFile=\n", {"", "", 300, 300}, 0},
      {"[Log]\nStatsSeconds=often\n", {"", "motd.txt", 300, 300}, 1},
      {"[Admin]\nSessionTimeout=0\n[Log]\nStatsSeconds=5\n", {"", "motd.txt", 5, 0}, 0},
      {"[Admin]\nSessionTimeout=9\nSessionTimeout=-1\n", {"", "motd.txt", 300, 300}, 1},
      {"[Log]\nSessionTimeout=9\n", {"", "motd.txt", 300, 300}, 1},
      {"[Admin]\nPath=x\n", {"", "motd.txt", 300, 300}, 1},
      {"[Limits]\nSocket=x\n", {"", "motd.txt", 300, 300}, 1},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.write(kServerSettingsFileName, c.file);
    std::vector<std::string> problems;
    EXPECT_EQ(readFrom(folder, problems).operation, c.expected) << c.file;
    EXPECT_EQ(problems.size(), c.problems) << c.file;
  }
}

}  // namespace

namespace {

TEST(ListenAddress, AcceptsAddressAndPortOrAPortAlone) {
  const struct {
    const char* text;
    const char* address;
    uint16_t port;
  } cases[] = {{"9464", "127.0.0.1", 9464},    {"0", "127.0.0.1", 0},          {"0.0.0.0:9464", "0.0.0.0", 9464},
               {"10.1.2.3:80", "10.1.2.3", 80}, {"127.0.0.2:65535", "127.0.0.2", 65535}};
  for (const auto& c : cases) {
    ListenAddress address;
    ASSERT_TRUE(parseListenAddress(c.text, address)) << c.text;
    EXPECT_EQ(listenAddressText(address.socketAddress()), std::string(c.address) + ":" + std::to_string(c.port));
  }
  // The address must be four dotted numbers and the port plain digits up to 65535. Host names,
  // blanks, a bracketed IPv6 address and an empty port are refused.
  for (const char* text : {"", ":", "65536", "-1", "+80", "80x", "host:80", "1.2.3:80", "1.2.3.4:", "1.2.3.4: 80",
                           " 80", "[::1]:80", "1.2.3.4:80:90"}) {
    ListenAddress address;
    EXPECT_FALSE(parseListenAddress(text, address)) << "'" << text << "'";
  }
}

TEST(ServerSettings, MetricsListenIsReadAndAMalformedOneLeavesItOff) {
  TempFolder folder;
  std::vector<std::string> problems;
  folder.write(kServerSettingsFileName, "[Metrics]\n Listen = 127.0.0.1:9464 \n");
  EXPECT_EQ(readFrom(folder, problems).metricsListen, "127.0.0.1:9464");
  EXPECT_TRUE(problems.empty());

  // The valid 9464 does not survive: the later Listen counts, and as a host name it is malformed,
  // so the setting ends empty. Port is not a key of this section and makes the second problem.
  folder.write(kServerSettingsFileName, "[Metrics]\nListen=9464\nListen=localhost:9464\nPort=1\n");
  EXPECT_EQ(readFrom(folder, problems).metricsListen, "");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("Listen in [Metrics]"), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("the metrics stay off"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("Unknown setting Port in [Metrics]"), std::string::npos) << problems[1];
}

}  // namespace
