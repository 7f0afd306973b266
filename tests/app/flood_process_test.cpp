// Floods against the real binary on loopback: one client sending chat lines
// into General_chat as fast as its socket takes them while a room of honest
// members reads at a player's 20 KB/s, and one client renaming itself in a
// loop. The flooder must be slowed down, nobody else.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "flood_traffic.h"
#include "soak/process_memory.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "throttled_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMembers = 100;
constexpr int64_t kMemberBytesPerSecond = 20 * 1024;
constexpr size_t kFloodLineBytes = 4096;
constexpr int64_t kFloodMs = 5000;
constexpr int kTickMs = 5;
// An honest line must reach every member within this bounded wait.
constexpr int64_t kHonestArrivalMs = 1000;
// A sanitized server keeps freed blocks in a quarantine of this size,
// which its resident set grows into whatever it does; the growth allowed
// is three times that (see the soak), far below what 100 members' capped
// outputs (4 MiB each) would take.
constexpr long kQuarantineMiB = 8;
constexpr long kGrowthAllowanceKb = 3 * kQuarantineMiB * 1024 + 16 * 1024;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void limitServerQuarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr ? inherited : "";
  if (!options.empty()) options += ":";
  options += "quarantine_size_mb=" + std::to_string(kQuarantineMiB);
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// CPU time the process has used, user and system, in clock ticks; -1 when
// it cannot be read. For the report only: no test asserts a speed.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) stime = std::stol(field);
  }
  return utime + stime;
}

bool isChat(const ReceivedFrame& frame, const std::string& text) { return frame.type == MsgChat && frame.text() == text; }

class FloodProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    limitServerQuarantine();
    port_ = server_.startLan(folder_.path(), kMembers + 8);
    ASSERT_NE(port_, 0);
  }

  // Connects count members on 127.3.0.x and names them; waits until the
  // server has named the last one.
  void connectMembers(int count) {
    for (int i = 0; i < count; ++i) {
      members_.push_back(std::make_unique<TestClient>("127.3.0." + std::to_string(i + 1)));
      ASSERT_TRUE(members_.back()->connect(port_)) << i;
      ASSERT_TRUE(members_.back()->sendFrame(MsgSetName, Payload().str("m" + std::to_string(i)).bytes()));
    }
    ASSERT_TRUE(server_.waitForLog("set name <m" + std::to_string(count - 1) + ">"));
  }

  TempFolder folder_;
  ServerProcess server_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<TestClient>> members_;
};

TEST_F(FloodProcess, ChatFloodIntoGeneralChatHoldsOnlyTheFlooder) {
  connectMembers(kMembers);
  TestClient flooder("127.3.1.1");
  ASSERT_TRUE(flooder.connect(port_));
  ASSERT_TRUE(flooder.sendFrame(MsgSetName, Payload().str("Mallory").bytes()));
  ASSERT_TRUE(server_.waitForLog("set name <Mallory>"));
  const long baselineKb = readProcessMemory(server_.pid()).residentKb;
  ASSERT_GT(baselineKb, 0);

  const long ticksBefore = cpuTicks(server_.pid());
  const auto start = Clock::now();
  std::vector<ThrottledReader> readers;
  for (auto& member : members_) readers.emplace_back(*member, kMemberBytesPerSecond, start);
  const Bytes line = frameBytes(MsgChat, Bytes(kFloodLineBytes - kFrameHeaderBytes, 'f'));
  size_t offset = 0;
  uint64_t flooded = 0;
  long peakKb = baselineKb;
  // Honest lines go out once a second from the second second on, each from
  // another member; when kHonestArrivalMs have passed, every other member
  // must have read it.
  struct Honest {
    int sender;
    int64_t sentAtMs;
    std::string text;
    bool checked;
  };
  std::vector<Honest> honest;
  int late = 0;
  const auto lacks = [](const ThrottledReader& reader, const std::string& text) {
    const auto& frames = reader.frames();
    return std::none_of(frames.begin(), frames.end(), [&](const ReceivedFrame& f) { return isChat(f, text); });
  };
  for (int64_t now = 0; now < kFloodMs + kHonestArrivalMs; now = msSince(start)) {
    if (now < kFloodMs) flooded += sendWhatFits(flooder.fd(), line, offset);
    if (now >= 1000 * static_cast<int64_t>(honest.size() + 2) && now < kFloodMs) {
      const int sender = static_cast<int>(honest.size());
      honest.push_back({sender, now, "honest line " + std::to_string(sender), false});
      ASSERT_TRUE(members_[static_cast<size_t>(sender)]->sendFrame(MsgChat, textBytes(honest.back().text)));
    }
    for (ThrottledReader& reader : readers) reader.read(Clock::now());
    for (Honest& sent : honest) {
      if (sent.checked || now < sent.sentAtMs + kHonestArrivalMs) continue;
      sent.checked = true;
      for (size_t i = 0; i < readers.size(); ++i) {
        if (static_cast<int>(i) != sent.sender && lacks(readers[i], sent.text)) ++late;
      }
    }
    peakKb = std::max(peakKb, readProcessMemory(server_.pid()).residentKb);
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
  const double cpuSeconds =
      static_cast<double>(cpuTicks(server_.pid()) - ticksBefore) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  int closed = 0;
  for (const ThrottledReader& reader : readers) closed += reader.closed() ? 1 : 0;
  EXPECT_EQ(closed, 0) << "honest members were cut off";
  EXPECT_EQ(honest.size(), 3u);
  EXPECT_EQ(late, 0) << "honest lines that did not arrive within " << kHonestArrivalMs << " ms";
  EXPECT_LT(peakKb - baselineKb, kGrowthAllowanceKb) << "baseline " << baselineKb << " KiB";
  EXPECT_TRUE(server_.waitForLog("User Mallory is sending too fast; its frames are held back"));
  EXPECT_EQ(server_.countInLog("User Mallory is sending too fast"), 1);
  EXPECT_EQ(server_.countInLog("Slow consumer removed"), 0);
  std::printf("flooded %llu bytes in %lld ms; server grew from %ld to a peak of %ld KiB, used %.2f s of CPU in %.2f s\n",
              static_cast<unsigned long long>(flooded), static_cast<long long>(kFloodMs), baselineKb, peakKb,
              cpuSeconds, static_cast<double>(msSince(start)) / 1000.0);
  // The flooder is held back by TCP, not cut off.
  EXPECT_FALSE(flooder.waitClosed(100));
}

TEST_F(FloodProcess, RenamingLoopGivesNoStormOfNotices) {
  constexpr int64_t kWindowMs = 3000;
  connectMembers(1);
  TestClient& reader = *members_[0];
  TestClient renamer("127.3.1.2");
  ASSERT_TRUE(renamer.connect(port_));
  Bytes names = frameBytes(MsgSetName, Payload().str("ra").bytes());
  const Bytes other = frameBytes(MsgSetName, Payload().str("rb").bytes());
  names.insert(names.end(), other.begin(), other.end());
  size_t offset = 0;
  int notices = 0;
  const auto start = Clock::now();
  while (msSince(start) < kWindowMs) {
    sendWhatFits(renamer.fd(), names, offset);
    while (const auto frame = reader.receiveFrame(kTickMs)) {
      if (isChat(*frame, "ra joined") || isChat(*frame, "rb joined")) ++notices;
    }
  }
  // LobbyChatBurst 10, then LobbyChatPerSecond 2, with one step of slack
  // for where the window falls.
  EXPECT_GE(notices, 10);
  EXPECT_LE(notices, 10 + 2 * static_cast<int>(kWindowMs / 1000) + 1);
  std::printf("%d notices in %lld ms\n", notices, static_cast<long long>(kWindowMs));
}

}  // namespace
