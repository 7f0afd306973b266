// The line limiter in fake time, writing to a real log file: which lines of
// a client reach the log, the summary when a window ends, independence of
// kinds and addresses, the off switch, and the bound on what it tracks.
#include "report/line_limiter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/log_lines.h"

namespace {

namespace fs = std::filesystem;

// The tests pass every time in themselves, so a window ends by arithmetic on these two values and
// nothing here sleeps.
constexpr int64_t kWindow = LineLimiter::kWindowMs;
constexpr int64_t kStartMs = 5000;

// Two kinds of line, as two call sites would write them.
constexpr char kUnknown[] = "User %s send an unknown packet with length %d";
constexpr char kChat[] = "User %s tries to remove itself from the general chat";

// Returns the address in network byte order, as inet_pton stores it; text that does not parse
// leaves it 0.
uint32_t id(const char* dotted) {
  in_addr address{};
  ::inet_pton(AF_INET, dotted, &address);
  return address.s_addr;
}

// Gives each test a limiter writing through its own ReportManager into a fresh temp folder, so a
// test judges the limiter by the lines that really ended up in the log.
class LineLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/line-limiter-test-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and not a
    // pointer to a literal.
    folder_ = ::mkdtemp(pattern);
    console_ = std::fopen((folder_ / "console").c_str(), "w");
    report_ = std::make_unique<ReportManager>(fileno(console_));
    report_->openLogFile((folder_ / "zorserver.log").c_str());
    limiter_ = std::make_unique<LineLimiter>(*report_);
  }
  void TearDown() override {
    // The order matters: the limiter was built on the report manager, and the manager writes to
    // the descriptor of console_, so each goes before what it uses. The folder is removed last.
    limiter_.reset();
    report_.reset();
    std::fclose(console_);
    fs::remove_all(folder_);
  }

  // The length changes the text but not the format string, and lines that differ only in it still
  // share one window.
  bool unknown(int64_t now, const char* from, int length = 3) {
    return limiter_->log(now, id(from), LogCategory::Server, LogLevel::Warning, kUnknown, "Bob", length);
  }
  // Lines after the banner's "Report manager is initialized".
  std::vector<std::string> lines() {
    report_->flushLogFile();
    std::vector<std::string> all = loggedLines(folder_ / "zorserver.log");
    // Needs at least the banner's line in the log, because begin() + 1 on an empty vector is
    // undefined.
    return {all.begin() + 1, all.end()};
  }
  int count(const std::string& text) { return countLogged(lines(), text); }
  // Goes by the end of the line only, so it counts the summary of one address as well as the one
  // for further addresses.
  int summaries() {
    int found = 0;
    for (const std::string& line : lines()) found += line.ends_with(" suppressed") ? 1 : 0;
    return found;
  }
  // A line of ordinary life that costs exactly bytes of log (its text, the
  // stamp before it and the line feed).
  bool event(int64_t now, const char* from, size_t bytes) {
    // bytes must not be smaller than the overhead: the subtraction is unsigned and would wrap to a
    // huge length.
    const std::string text(bytes - LineLimiter::kLineOverheadBytes, 'x');
    // Lines sent through logEvent are not held to the lines per window, only to the byte budgets:
    // with the address budget off, 30 of them in one window are all written.
    return limiter_->logEvent(now, id(from), LogCategory::Server, LogLevel::Info, "%s", text.c_str());
  }

  fs::path folder_;
  FILE* console_ = nullptr;
  std::unique_ptr<ReportManager> report_;
  std::unique_ptr<LineLimiter> limiter_;
};

// Walks limits and line counts around the boundary. With a limit of 10, the tenth line is still
// written and the eleventh is the first one held back; 500 lines give 10 written and 490
// suppressed.
TEST_F(LineLimiterTest, TheEleventhLineOfAWindowIsSuppressedAndSummarisedWhenItEnds) {
  struct Case {
    int64_t limit;
    int sent;
    int written;
  };
  const Case cases[] = {{10, 1, 1}, {10, 10, 10}, {10, 11, 10}, {10, 500, 10}, {1, 7, 1}, {3, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", sent " + std::to_string(c.sent));
    // Each case needs an empty log and a limiter with no history. The pair leaves exactly one
    // fixture standing, so the framework's own final TearDown still fits.
    TearDown();
    SetUp();
    limiter_->setLinesPerWindow(c.limit);
    int written = 0;
    // i serves as both the time offset and the length, so the window opens at kStartMs with the
    // first line and each line can be told from the others by its text.
    for (int i = 0; i < c.sent; ++i) written += unknown(kStartMs + i, "10.0.0.5", i) ? 1 : 0;
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(limiter_->suppressedTotal(), static_cast<uint64_t>(c.sent - c.written));
    // Lines are the first ones of the window, unchanged.
    const std::vector<std::string> before = lines();
    ASSERT_EQ(before.size(), static_cast<size_t>(c.written));
    // Lengths count from 0, so with 10 lines written the last one in the log has length 9.
    EXPECT_EQ(before.back(), "srv w User Bob send an unknown packet with length " + std::to_string(c.written - 1));

    // A window covers kStartMs up to, but not including, kStartMs + kWindow: a sweep one
    // millisecond before the end changes nothing, and one exactly at the end closes it.
    limiter_->sweep(kStartMs + kWindow - 1);
    EXPECT_EQ(lines().size(), before.size()) << "the window has not ended";
    limiter_->sweep(kStartMs + kWindow);
    const std::vector<std::string> after = lines();
    if (c.sent == c.written) {
      EXPECT_EQ(after.size(), before.size()) << "nothing suppressed, nothing to say";
    } else {
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.back(),
                "srv w " + std::to_string(c.sent - c.written) + " similar lines from 10.0.0.5 suppressed");
    }
    // This holds for windows without a summary too, so a quiet client does not stay in memory.
    EXPECT_EQ(limiter_->trackedKeys(), 0u) << "an ended window is forgotten";
  }
}

TEST_F(LineLimiterTest, ANewWindowOpensWithTheNextLineAfterTheEnd) {
  for (int i = 0; i < 15; ++i) unknown(kStartMs, "10.0.0.5");
  // No sweep in between: the next line ends the old window itself.
  EXPECT_TRUE(unknown(kStartMs + kWindow, "10.0.0.5"));
  const std::vector<std::string> all = lines();
  // Ten lines of the first window, its summary at index 10, and the line that opened the second
  // window at index 11.
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[10], "srv w 5 similar lines from 10.0.0.5 suppressed") << "the summary before the new line";
  // The second window already holds the line that opened it, so 21 lines fall into it: 10 are
  // written and 11 suppressed.
  for (int i = 0; i < 20; ++i) unknown(kStartMs + kWindow + 1 + i, "10.0.0.5");
  limiter_->sweep(kStartMs + 2 * kWindow);
  // Ten from each of the two windows.
  EXPECT_EQ(count("srv w User Bob send an unknown packet with length 3"), 20);
  EXPECT_EQ(count("srv w 11 similar lines from 10.0.0.5 suppressed"), 1);
}

// A window belongs to a pair of address and kind. The 30 lines that exhaust the first pair must
// not cost the other pairs anything.
TEST_F(LineLimiterTest, KindsAndAddressesHaveWindowsOfTheirOwn) {
  for (int i = 0; i < 30; ++i) unknown(kStartMs, "10.0.0.5");
  EXPECT_TRUE(unknown(kStartMs, "10.0.0.6")) << "another address";
  EXPECT_TRUE(limiter_->log(kStartMs, id("10.0.0.5"), LogCategory::Server, LogLevel::Warning, kChat, "Bob"))
      << "another kind";
  EXPECT_TRUE(limiter_->log(kStartMs, id("10.0.0.5"), LogCategory::Net, LogLevel::Warning,
                            "Only one connection per ip"));
  // With the line just before, this makes 13 lines of one kind, of which 10 are written and 3
  // suppressed.
  for (int i = 0; i < 12; ++i) {
    limiter_->log(kStartMs + 1, id("10.0.0.5"), LogCategory::Net, LogLevel::Warning, "Only one connection per ip");
  }
  // The unknown packet from both addresses, plus the chat line and the connection line from
  // 10.0.0.5.
  EXPECT_EQ(limiter_->trackedKeys(), 4u);
  limiter_->sweep(kStartMs + kWindow + 1);
  EXPECT_EQ(count("srv w 20 similar lines from 10.0.0.5 suppressed"), 1);
  EXPECT_EQ(count("net w 3 similar lines from 10.0.0.5 suppressed"), 1) << "in the category of its lines";
  EXPECT_EQ(count("srv w User Bob tries to remove itself from the general chat"), 1);
  EXPECT_EQ(lines().size(), 10u + 1u + 1u + 10u + 2u);
}

// Switching the limit off must not lose what was already held back: the 2 lines suppressed
// beforehand still get their summary when their window ends.
TEST_F(LineLimiterTest, ZeroTurnsTheLimitOffAndOpenWindowsStillEnd) {
  for (int i = 0; i < 12; ++i) unknown(kStartMs, "10.0.0.5");
  limiter_->setLinesPerWindow(0);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(unknown(kStartMs + 1, "10.0.0.7"));
  // This window has used up its ten lines, yet the line goes through and is not added to the 2 in
  // the summary.
  EXPECT_TRUE(unknown(kStartMs + 1, "10.0.0.5"));
  EXPECT_EQ(limiter_->trackedKeys(), 1u) << "nothing new is tracked";
  limiter_->sweep(kStartMs + kWindow);
  EXPECT_EQ(count("srv w 2 similar lines from 10.0.0.5 suppressed"), 1);
  EXPECT_EQ(lines().size(), 10u + 100u + 1u + 1u);
}

// flush takes no time: it closes windows that have not run out, so counts still pending are
// written.
TEST_F(LineLimiterTest, FlushSummarisesWindowsStillOpen) {
  for (int i = 0; i < 13; ++i) unknown(kStartMs, "10.0.0.5");
  for (int i = 0; i < 4; ++i) unknown(kStartMs, "10.0.0.6");
  limiter_->flush();
  EXPECT_EQ(count("srv w 3 similar lines from 10.0.0.5 suppressed"), 1);
  EXPECT_EQ(lines().size(), 10u + 4u + 1u) << "no summary where nothing was suppressed";
  EXPECT_EQ(limiter_->trackedKeys(), 0u);
}

TEST_F(LineLimiterTest, AFloodFromEverNewAddressesIsBoundedInMemoryAndLines) {
  constexpr size_t kCap = LineLimiter::kMaxTrackedKeys;
  constexpr size_t kBeyond = 1000;
  // With one line per window, the first line of a tracked address is written and its second is
  // suppressed, so both paths run for every key.
  limiter_->setLinesPerWindow(1);
  size_t written = 0;
  for (uint32_t i = 0; i < kCap + kBeyond; ++i) {
    // Plain integers are enough here, since the addresses only have to differ from each other.
    const bool first = limiter_->log(kStartMs, 0x0a000000u + i, LogCategory::Net, LogLevel::Warning,
                                     "Can not accept any more connections");
    const bool second = limiter_->log(kStartMs, 0x0a000000u + i, LogCategory::Net, LogLevel::Warning,
                                      "Can not accept any more connections");
    written += (first ? 1 : 0) + (second ? 1 : 0);
  }
  EXPECT_EQ(limiter_->trackedKeys(), kCap);
  EXPECT_EQ(written, kCap) << "beyond the cap new keys are suppressed too";
  // Each of the kCap tracked addresses loses its second line, and each of the 1000 beyond the cap
  // loses both, which adds 2000.
  EXPECT_EQ(limiter_->suppressedTotal(), kCap + 2 * kBeyond) << "overflow lines count as suppressed";

  limiter_->sweep(kStartMs + kWindow);
  EXPECT_EQ(limiter_->trackedKeys(), 0u);
  // Addresses beyond the cap have no entry of their own, so their 2000 lines are summed up in a
  // single line that names no address.
  EXPECT_EQ(count("net w " + std::to_string(2 * kBeyond) + " lines from further addresses suppressed"), 1);
  EXPECT_EQ(lines().size(), kCap + kCap + 1) << "each tracked key's summary, and one for the rest";
  // This address was among those refused above; the sweep has emptied the table, so it now gets an
  // entry.
  EXPECT_TRUE(limiter_->log(kStartMs + kWindow, 0x0a000000u + kCap + 1, LogCategory::Net, LogLevel::Warning,
                            "Can not accept any more connections"))
      << "room again once the windows ended";
}

TEST_F(LineLimiterTest, ASweepOnlyEndsWindowsThatAreOver) {
  // Windows opened at different times end at different times.
  for (int i = 0; i < 12; ++i) unknown(kStartMs, "10.0.0.5");
  // Opens 4000 ms after the first window and therefore has to survive the first sweep.
  for (int i = 0; i < 12; ++i) unknown(kStartMs + 4000, "10.0.0.6");
  limiter_->sweep(kStartMs + kWindow);
  EXPECT_EQ(limiter_->trackedKeys(), 1u);
  EXPECT_EQ(count("srv w 2 similar lines from 10.0.0.5 suppressed"), 1);
  EXPECT_EQ(count("srv w 2 similar lines from 10.0.0.6 suppressed"), 0);
  limiter_->sweep(kStartMs + 4000 + kWindow);
  EXPECT_EQ(count("srv w 2 similar lines from 10.0.0.6 suppressed"), 1);
  EXPECT_EQ(limiter_->trackedKeys(), 0u);
}

TEST_F(LineLimiterTest, AnAddressIsHeldToItsBytesWhateverKindsItsLinesAre) {
  // With a budget of 1000 and lines of 100, the tenth line finds 900 bytes used and goes, the
  // eleventh finds 1000 and is held. With 999 the second line still goes, so up to one line may
  // overshoot; with 1001 only the first goes. A budget of 0 switches the check off.
  struct Case {
    int64_t budget;
    size_t lineBytes;
    int sent;
    int written;
  };
  // A line goes while the window's bytes before it are under the budget.
  const Case cases[] = {{1000, 100, 30, 10}, {1000, 999, 5, 2}, {1000, 1001, 5, 1}, {0, 100, 30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget) + ", lines of " + std::to_string(c.lineBytes));
    TearDown();
    SetUp();
    limiter_->setAddressBytesPerWindow(c.budget);
    int written = 0;
    for (int i = 0; i < c.sent; ++i) written += event(kStartMs + i, "10.0.0.5", c.lineBytes) ? 1 : 0;
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(event(kStartMs + 50, "10.0.0.6", c.lineBytes)) << "another address";
    const bool spent = c.sent > c.written;
    // This is the first line of its kind, so its line count cannot be what stops it; only the
    // spent bytes of the address can.
    EXPECT_EQ(unknown(kStartMs + 100, "10.0.0.5"), !spent) << "a line of a limited kind counts against it too";
    // With the budget off, no bytes are kept for an address at all.
    EXPECT_EQ(limiter_->trackedAddresses(), c.budget > 0 ? 2u : 0u);

    limiter_->sweep(kStartMs + kWindow - 1);
    EXPECT_EQ(summaries(), 0) << "the window has not ended";
    // The extra 100 ms covers the windows that opened later than kStartMs, the latest of them at
    // kStartMs + 100.
    limiter_->sweep(kStartMs + kWindow + 100);
    // The refused unknown packet joins the held events in one summary: 30 sent and 10 written
    // gives 20, plus 1 makes 21.
    const int held = c.sent - c.written + (spent ? 1 : 0);
    EXPECT_EQ(count("srv w " + std::to_string(held) + " similar lines from 10.0.0.5 suppressed"), spent ? 1 : 0);
    EXPECT_EQ(summaries(), spent ? 1 : 0) << "nothing of 10.0.0.6 was held back";
    EXPECT_EQ(limiter_->suppressedTotal(), static_cast<uint64_t>(held));
    EXPECT_EQ(limiter_->trackedAddresses(), 0u);
    EXPECT_TRUE(event(kStartMs + kWindow + 100, "10.0.0.5", c.lineBytes)) << "a new window";
  }
}

TEST_F(LineLimiterTest, AllAddressesTogetherAreHeldToTheTotalAndEachHeldAddressIsSummarised) {
  limiter_->setAddressBytesPerWindow(1000);
  limiter_->setTotalBytesPerWindow(1000);
  int written = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string from = "10.0.1." + std::to_string(i);
    written += event(kStartMs, from.c_str(), 100) ? 1 : 0;
  }
  EXPECT_EQ(written, 10);
  EXPECT_FALSE(unknown(kStartMs, "10.0.1.0")) << "kinds under their window are held by the total too";
  limiter_->sweep(kStartMs + kWindow);
  EXPECT_EQ(count("srv w 1 similar lines from 10.0.1.0 suppressed"), 1);
  for (int i = 10; i < 20; ++i) {
    EXPECT_EQ(count("srv w 1 similar lines from 10.0.1." + std::to_string(i) + " suppressed"), 1);
  }
  EXPECT_EQ(summaries(), 11);
  EXPECT_TRUE(event(kStartMs + kWindow, "10.0.1.19", 100)) << "the total opens a new window too";
}

}  // namespace
