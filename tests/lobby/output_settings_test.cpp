// The output limits of lobby.ini ([Limits] OutputTotalMiB, OutputSoftMiB,
// OutputSoftSeconds) as the network enforces them: read at start, again
// after SIGHUP, and the defaults when the file is missing. A peer that
// never reads gets 2 MiB of output; the clock is the test's.
#include <string>
#include <vector>

#include "lobby_server_fixture.h"

namespace {

constexpr size_t kQueuedBytes = 2 << 20;
constexpr size_t kChunkBytes = 64 * 1024;

class OutputSettingsTest : public LobbyServerTest {
 protected:
  void SetUp() override {
    LobbyServerTest::SetUp();
    net_.useClock(clock_);
    server_.settingsFileName = (folder_.path() / "lobby.ini").string();
  }

  // Reads lobby.ini with text (none: no file) as the start does.
  void loadSettings(const std::string& text) {
    if (!text.empty()) folder_.write("lobby.ini", text);
    server_.loadServerSettings();
  }

  // A peer that does not read, with kQueuedBytes queued for it and sent as
  // far as its socket takes them.
  int nonReaderWithQueuedOutput() {
    const int socket = addPeer("10.0.0.2");
    const std::vector<uint8_t> chunk(kChunkBytes, 0x61);
    for (size_t queued = 0; queued < kQueuedBytes; queued += kChunkBytes) EXPECT_TRUE(net_.appendOutput(socket, chunk));
    writePass();
    return socket;
  }

  void writePass() {
    EXPECT_TRUE(net_.selectPass(0));
    EXPECT_TRUE(net_.writePass());
  }

  // Closed, or already purged by a whole pass.
  bool removed(int socket) {
    const Connection* record = net_.findConnection(socket);
    return record == nullptr || record->closed;
  }
};

struct SettingsCase {
  const char* name;
  const char* ini;  // empty: no lobby.ini
  int64_t advanceMs;
  bool removed;
};

const SettingsCase kSettingsCases[] = {
    {"DefaultsHoldThirtySeconds", "", 30000, false},
    {"DefaultsRemoveAfterThirtySeconds", "", 30001, true},
    {"ShorterSoftTime", "[Limits]\nOutputSoftSeconds=5\n", 5001, true},
    {"LargerSoftSize", "[Limits]\nOutputSoftMiB=3\n", 3600 * 1000, false},
    {"SoftLimitOff", "[Limits]\nOutputSoftSeconds=0\n", 3600 * 1000, false},
    {"TotalCapBelowTheQueue", "[Limits]\nOutputTotalMiB=1\nOutputSoftMiB=0\n", 0, true},
    {"TotalCapOffAndSoftOff", "[Limits]\nOutputTotalMiB=0\nOutputSoftMiB=0\n", 3600 * 1000, false},
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class OutputSettingsCaseTest : public OutputSettingsTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(OutputSettingsCaseTest, ReachTheNetwork) {
  loadSettings(GetParam().ini);
  const int socket = nonReaderWithQueuedOutput();
  ASSERT_GT(connection(socket).output.unreadSize(), size_t{1} << 20) << "the socket took too much";
  clock_.advance(GetParam().advanceMs);
  writePass();
  EXPECT_EQ(removed(socket), GetParam().removed);
  EXPECT_EQ(countInLog("Slow consumer removed; socket " + std::to_string(socket) + ", ip 10.0.0.2, "),
            GetParam().removed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputSettingsCaseTest, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(OutputSettingsTest, ALimitReadAgainAfterSighupHoldsFromTheNextPass) {
  loadSettings("");
  const int socket = nonReaderWithQueuedOutput();
  writePass();
  ASSERT_FALSE(removed(socket));

  folder_.write("lobby.ini", "[Limits]\nOutputTotalMiB=1\n");
  server_.reloadRequested = 1;
  bool framesPending = false;
  ASSERT_TRUE(server_.runPass(framesPending));
  ASSERT_TRUE(server_.runPass(framesPending));
  EXPECT_TRUE(removed(socket));
  EXPECT_EQ(countInLog("Slow consumer removed; socket " + std::to_string(socket) + ", ip 10.0.0.2, "), 1);
}

}  // namespace
