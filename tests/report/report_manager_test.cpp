/*
 * Sends lines through a ReportManager into real files, pipes and a pseudo-terminal, then reads
 * back what each of them received. The fixtures own the temp folder, the console and the manager,
 * and the log is opened in a separate step so that a test can prepare the file first. Console
 * output arrives with a delay and log output may be buffered, so the helpers wait or flush before
 * they read. Tests of fatal lines run in a child process, because such a line ends the process,
 * and the parent then inspects the files left behind.
 */
#include "report/report_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "pipe_console.h"

namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string, so a caller may poll for text before the
// file has been created.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls done every 10 ms for at most 5 s; true once it holds.
template <typename Done>
bool waitUntil(Done done) {
  for (int look = 0; look < 500; ++look) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, in case the condition came true during the final sleep.
  return done();
}

// A pseudo-terminal: the user's side is a terminal (isatty), and what the
// test writes on the other side is what a person types on it.
class PseudoTerminal {
 public:
  // Both descriptors start at -1, so the destructor closes only what open() managed to get, even
  // when it failed halfway.
  PseudoTerminal() = default;
  ~PseudoTerminal() {
    for (const int fd : {typing_, user_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool open() {
    // O_NOCTTY keeps this terminal, here and on the user's side, from becoming the controlling
    // terminal of the process.
    typing_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The user's side can be opened only after grantpt and unlockpt have succeeded, hence this
    // order.
    if (typing_ < 0 || ::grantpt(typing_) != 0 || ::unlockpt(typing_) != 0) return false;
    const char* name = ::ptsname(typing_);
    if (name != nullptr) user_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return user_ >= 0 && ::isatty(user_) == 1;
  }
  int userSide() const { return user_; }
  // A terminal in its usual line mode hands input to its reader only when a line is complete, and
  // the line feed completes it. The result is stored only so that ignoring it raises no warning.
  void pressEnter() { [[maybe_unused]] const ssize_t sent = ::write(typing_, "\n", 1); }

 private:
  int typing_ = -1;
  int user_ = -1;
};

// A report manager whose log file and console both live in a temp folder.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/report-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    console_ = std::fopen((folder_ / "console").c_str(), "w+");
    // The manager gets the bare descriptor, while console_ keeps ownership of it; the tests never
    // write through the FILE themselves.
    report_ = std::make_unique<ReportManager>(fileno(console_));
  }
  void TearDown() override {
    // The manager goes first because it still uses the descriptor that fclose is about to close.
    report_.reset();
    std::fclose(console_);
    fs::remove_all(folder_);
  }

  std::string logText() {
    report_->flushLogFile();
    return readFile(folder_ / "zorserver.log");
  }
  // Console lines are written behind the caller's back, so this gives them up to 2 seconds to
  // arrive. The outcome of the wait is not checked here; text that is missing shows up in the
  // comparison.
  std::string consoleText() {
    report_->waitForConsole(std::chrono::seconds(2));
    return readFile(folder_ / "console");
  }
  // Not part of SetUp, since some tests need an old file in place first or a path that cannot be
  // opened.
  void openLog() { report_->openLogFile((folder_ / "zorserver.log").c_str()); }

  fs::path folder_;
  FILE* console_ = nullptr;
  std::unique_ptr<ReportManager> report_;
};

TEST_F(ReportTest, FileStartsWithTheBannerAndTheFirstLine) {
  { std::ofstream(folder_ / "zorserver.log") << "old run\n"; }
  // The regex has to match the whole file, so any remainder of the old run would make the test
  // fail.
  openLog();
  const std::regex banner(
      "\n--- (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n"
      "[0-9]{2}:[0-9]{2}:[0-9]{2} zor   Report manager is initialized\n");
  EXPECT_TRUE(std::regex_match(logText(), banner)) << logText();
  EXPECT_EQ(consoleText(), "") << "Info lines stay off the console until the echo is on";
}

// Covers both outputs at once: the file gets each line, while the console gets an Info line only
// after the echo is switched on. A warning reaches the console without it.
TEST_F(ReportTest, LineLayoutAndConsoleRouting) {
  openLog();
  report_->log(LogCategory::Server, LogLevel::Info, "New user %s", "1.2.3.4");
  report_->log(LogCategory::Net, LogLevel::Warning, "Only one connection per ip");
  report_->setConsoleEcho(true);
  report_->log(LogCategory::Sound, LogLevel::Info, "echoed");
  report_->log(LogCategory::Net, LogLevel::Error, "Could not send data to socket %d", 7);
  // Neither value belongs to an enumerator; the line is still written, with UKN and U as its
  // marks.
  report_->log(static_cast<LogCategory>(20), static_cast<LogLevel>(7), "odd");

  const std::string time = "[0-9]{2}:[0-9]{2}:[0-9]{2} ";
  // The class [\s\S] skips the banner above the lines, because a plain dot does not match a line
  // feed in this regex syntax.
  const std::regex logged("[\\s\\S]*" + time + "srv   New user 1\\.2\\.3\\.4\n" + time +
                          "net w Only one connection per ip\n" + time + "snd   echoed\n" + time +
                          "net E Could not send data to socket 7\n" + time + "UKN U odd\n");
  EXPECT_TRUE(std::regex_match(logText(), logged)) << logText();
  // Has no such skipping start, so the "New user" line, logged before the echo was on, must be
  // absent from the console.
  const std::regex echoed(time + "net w Only one connection per ip\n" + time + "snd   echoed\n" + time +
                          "net E Could not send data to socket 7\n" + time + "UKN U odd\n");
  EXPECT_TRUE(std::regex_match(consoleText(), echoed)) << consoleText();
}

TEST_F(ReportTest, NullFormatWritesNothingAndReleasesTheLock) {
  openLog();
  const std::string before = logText();
  report_->log(LogCategory::Server, LogLevel::Error, nullptr);
  // If the call with the null format had kept the lock, this one would never return.
  report_->log(LogCategory::Server, LogLevel::Error, "after");
  EXPECT_NE(logText().find("after"), std::string::npos);
  // The time in the sample is only a filler of the right length. The file may have grown by
  // exactly this one line, so the null format left not even a stamp behind.
  EXPECT_EQ(logText().size(), before.size() + std::string("00:00:00 srv E after\n").size());
}

TEST_F(ReportTest, LongMessagesAreCutNotOverrun) {
  openLog();
  const std::string longText(ReportManager::kMessageBufferBytes + 500, 'x');
  report_->log(LogCategory::Server, LogLevel::Error, "%s", longText.c_str());
  const std::string text = logText();
  // 6 is the length of "srv E ", which puts start at the first character of the message.
  const size_t start = text.rfind("srv E ") + 6;
  // The line feed is taken off first. What remains is one less than the buffer, which leaves room
  // for the terminating zero; the stamp and the marks do not count towards that size.
  EXPECT_EQ(text.size() - start - 1, ReportManager::kMessageBufferBytes - 1);
}

TEST_F(ReportTest, UnopenableFileLogsToTheConsoleOnly) {
  // The folder "missing" is never created, so opening the file fails.
  report_->openLogFile((folder_ / "missing" / "zorserver.log").c_str());
  EXPECT_FALSE(report_->logFileOpen());
  report_->log(LogCategory::Server, LogLevel::Info, "still seen");
  // Without a log file even Info lines go to the console, although the echo was never switched on.
  // The complaint about the file itself carries no time stamp.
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

TEST_F(ReportTest, TruncatedInPlaceTheFileIsWrittenFromItsStart) {
  openLog();
  report_->log(LogCategory::Server, LogLevel::Info, "before");
  // Reading through logText() also flushes, so "before" is on disk when the file is truncated and
  // cannot turn up afterwards from a buffer.
  ASSERT_NE(logText().find("before"), std::string::npos);
  ASSERT_EQ(::truncate((folder_ / "zorserver.log").c_str(), 0), 0);
  report_->log(LogCategory::Server, LogLevel::Info, "after");
  const std::string text = logText();
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9:]{8} srv   after\n"))) << text;
  // A writer that kept its old offset would leave a gap of zero bytes in front of the new line.
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

// A renamed log (a rotation) keeps the lines before the reopening; the new
// file starts with "Log file reopened", without a banner.
TEST_F(ReportTest, ReopenStartsANewFileAfterARename) {
  openLog();
  report_->log(LogCategory::Server, LogLevel::Info, "old line");
  report_->flushLogFile();
  fs::rename(folder_ / "zorserver.log", folder_ / "zorserver.log.1");
  // The open descriptor follows the file and not its name, so this line goes to zorserver.log.1.
  // It is not flushed here, so reopening has to get it out before the old file is let go.
  report_->log(LogCategory::Server, LogLevel::Info, "still old");
  ASSERT_TRUE(report_->reopenLogFile());
  report_->log(LogCategory::Server, LogLevel::Info, "new line");
  // No rename came before this one: the file is continued and not emptied, which is why "new line"
  // still has to be there.
  ASSERT_TRUE(report_->reopenLogFile()) << "again, on the same file";
  const std::string fresh = logText();
  const std::regex reopened("[0-9:]{8} zor   Log file reopened\n[0-9:]{8} srv   new line\n"
                            "[0-9:]{8} zor   Log file reopened\n");
  EXPECT_TRUE(std::regex_match(fresh, reopened)) << fresh;
  const std::string old = readFile(folder_ / "zorserver.log.1");
  EXPECT_NE(old.find("srv   old line\n"), std::string::npos) << old;
  EXPECT_NE(old.find("srv   still old\n"), std::string::npos) << old;
  EXPECT_EQ(old.find("new line"), std::string::npos) << old;
}

TEST_F(ReportTest, ReopenFailureKeepsTheOpenFile) {
  openLog();
  fs::rename(folder_ / "zorserver.log", folder_ / "zorserver.log.1");
  fs::create_directory(folder_ / "zorserver.log");  // the name can no longer be opened for writing
  EXPECT_FALSE(report_->reopenLogFile());
  report_->log(LogCategory::Server, LogLevel::Info, "kept");
  report_->flushLogFile();
  const std::string old = readFile(folder_ / "zorserver.log.1");
  // The failure is recorded in the file that stayed open, the only log there is at this moment.
  EXPECT_NE(old.find("zor E Could not reopen log file " + (folder_ / "zorserver.log").string()), std::string::npos)
      << old;
  EXPECT_NE(old.find("srv   kept"), std::string::npos) << old;
  // The echo is off, but the message is an error and so reaches the console as well.
  EXPECT_NE(consoleText().find("Could not reopen log file"), std::string::npos);
}

// With no name ever given, reopening returns false and stays silent, without the error that a
// failed reopening would log.
TEST(ReportReopenTest, WithoutALogFileThereIsNothingToReopen) {
  PipeConsole console;
  ReportManager report(console.writeEnd());
  report.openLogFile(nullptr);
  EXPECT_FALSE(report.reopenLogFile());
  EXPECT_EQ(console.readUntilQuiet().find("reopen"), std::string::npos);
}

// A report manager whose console is a pipe the test reads when it wants.
class ReportPipeTest : public ::testing::Test {
 protected:
  // One test closes the reading end; unless SIGPIPE is ignored, the next write to the pipe would
  // kill the whole test process.
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    report_.openLogFile((folder_.path / "zorserver.log").c_str());
    report_.setConsoleEcho(true);
  }
  std::string logText() {
    report_.flushLogFile();
    return readFile(folder_.path / "zorserver.log");
  }

  // A member with its own destructor, so the folder is removed only after the members declared
  // below it are gone.
  struct Folder {
    Folder() {
      char pattern[] = "/tmp/report-pipe-XXXXXX";
      path = mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
  } folder_;
  // Declared before report_ and therefore destroyed after it: the manager needs the pipe's write
  // end for as long as it lives.
  PipeConsole console_;
  ReportManager report_{console_.writeEnd()};
};

// Counts matches that do not overlap. part must not be empty, or the search would find the same
// position for ever.
int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Nobody reads the console: the file still gets every line; once the
// reader reads again, the file (and the console) tell how many console
// lines were dropped, and that number is exactly what the console missed.
TEST_F(ReportPipeTest, DroppedConsoleLinesAreCountedInTheLogFile) {
  const std::string padding(200, 'p');
  // Twice what the queue and the pipe can hold together. Only the padding is counted, so the real
  // lines are somewhat longer and lines are certain to be dropped.
  const int total = static_cast<int>(2 * (ConsoleWriter::kQueueBytes + PipeConsole::kCapacityBytes) / 200);
  for (int i = 0; i < total; ++i) report_.log(LogCategory::Server, LogLevel::Info, "n %d %s", i, padding.c_str());
  EXPECT_EQ(countOf(logText(), " n "), total) << "the file gets every line";
  EXPECT_EQ(logText().find("console lines dropped"), std::string::npos) << "not before the console caught up";

  // Emptying the pipe is what lets the writer catch up, and the count is reported only after that.
  std::string seen = console_.readUntilQuiet();
  ASSERT_TRUE(report_.waitForConsole(std::chrono::seconds(2)));
  const std::string log = logText();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, std::regex("zor w ([0-9]+) console lines dropped\n"))) << log.size();
  const int dropped = std::stoi(match[1]);
  EXPECT_GT(dropped, 0);
  // The notice about the dropped lines is itself sent to the console and may come after the first
  // read.
  seen += console_.readUntilQuiet();
  // Each line was either received or counted as dropped. The notice does not contain " n " and so
  // does not disturb the count.
  EXPECT_EQ(countOf(seen, " n "), total - dropped);
  EXPECT_NE(seen.find("console lines dropped"), std::string::npos) << "the console is told too";
  report_.log(LogCategory::Server, LogLevel::Info, "more");
  // The count starts again after it has been reported, so a further line brings no second notice.
  EXPECT_EQ(countOf(logText(), "console lines dropped"), 1);
}

TEST_F(ReportPipeTest, ClosedConsoleIsNamedOnceInTheLogFile) {
  console_.closeReadEnd();
  report_.log(LogCategory::Server, LogLevel::Warning, "first");
  // The wait also succeeds when the console is gone: there is nothing left to wait for.
  ASSERT_TRUE(report_.waitForConsole(std::chrono::seconds(2)));
  for (int i = 0; i < 3; ++i) report_.log(LogCategory::Server, LogLevel::Warning, "later %d", i);
  const std::string log = logText();
  EXPECT_EQ(countOf(log, "zor w Console closed; lines go to the log file only\n"), 1) << log;
  // The three lines go to the file just as before; only the console is given up.
  EXPECT_EQ(countOf(log, "srv w later "), 3) << log;
}

// A fatal line ends the process: each case runs it in a child (a death
// test) whose log file and console live in a temp folder.
class ReportFatalTest : public ::testing::Test {
 protected:
  // Only chooses the paths. The files are created in the child process and read here once it has
  // ended.
  void SetUp() override {
    char pattern[] = "/tmp/report-fatal-XXXXXX";
    folder_ = mkdtemp(pattern);
    log_ = folder_ / "zorserver.log";
    console_ = folder_ / "console";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  fs::path log_;
  fs::path console_;
};

// The fatal line reaches the console and the log file, and the process
// ends with status 1 at once: input that is not a terminal (here
// /dev/null) is not waited for, and no prompt asks for Enter.
TEST_F(ReportFatalTest, FatalLineReachesTheLogThenExitsWithOne) {
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "r", stdin);
        ::dup2(::open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        openLogFile(log_.c_str());
        logMessage(LogCategory::Net, LogLevel::Fatal, "Could not open socket for listener");
      },
      ::testing::ExitedWithCode(1), "");
  // The child never flushes the log itself, so the fatal end has to do it before the process
  // exits.
  EXPECT_NE(readFile(log_).find("net F Could not open socket for listener\n"), std::string::npos);
  // The whole console text must be this one line, so a prompt after it would fail the match.
  EXPECT_TRUE(std::regex_match(readFile(console_), std::regex("[0-9:]{8} net F Could not open socket for listener\n")))
      << readFile(console_);
}

// On a terminal the fatal line is followed by the prompt and the process
// waits for Enter, holding no lock: another thread logs meanwhile, and
// its line lands in the file. The terminal is a pseudo-terminal whose
// other side the test types on.
TEST_F(ReportFatalTest, OnATerminalFatalWaitsForEnterWhileOthersLog) {
  EXPECT_EXIT(
      {
        PseudoTerminal terminal;
        if (!terminal.open()) ::_exit(2);
        const int consoleFd = ::open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Never destroyed: the fatal line ends the process.
        auto* report = new ReportManager(consoleFd, terminal.userSide());
        report->openLogFile(log_.c_str());
        std::thread fatal(
            [report] { report->log(LogCategory::Net, LogLevel::Fatal, "Could not open socket for listener"); });
        if (!waitUntil([&] { return readFile(console_).find(ReportManager::kFatalPrompt) != std::string::npos; })) {
          ::_exit(3);
        }
        std::atomic<bool> logged{false};
        std::thread other([&] {
          // Both calls must return before the flag is set, so the check covers writing a line as
          // well as flushing the file while the fatal line waits.
          report->log(LogCategory::Server, LogLevel::Warning, "logged while the fatal line waits");
          report->flushLogFile();
          logged = true;
        });
        if (!waitUntil([&] { return logged.load(); })) ::_exit(4);  // the lock is held: a fault
        other.join();
        terminal.pressEnter();
        fatal.join();
        ::_exit(5);
      },
      ::testing::ExitedWithCode(1), "");
  // The child's other ways out use status 2 for no terminal, 3 for no prompt, 4 for a blocked
  // second thread and 5 for a fatal call that returned. Status 1 therefore tells that the fatal
  // line itself ended the process after Enter.
  const std::string logText = readFile(log_);
  const size_t fatalAt = logText.find("net F Could not open socket for listener\n");
  ASSERT_NE(fatalAt, std::string::npos) << logText;
  // The search starts at the fatal line, so the other thread's line must stand after it in the
  // file.
  EXPECT_NE(logText.find("srv w logged while the fatal line waits\n", fatalAt), std::string::npos) << logText;
  EXPECT_TRUE(std::regex_search(
      readFile(console_), std::regex("^[0-9:]{8} net F Could not open socket for listener\nPress enter to continue[.]")))
      << readFile(console_);
}

// A console that never drains holds up neither the fatal end nor the exit.
TEST_F(ReportFatalTest, FatalEndsEvenWhenTheConsoleTakesNothing) {
  // The child fills this pipe and nobody reads it. It is non-blocking only while being filled, so
  // that the loop ends; it is blocking again before the fatal line, and any console write then
  // gets stuck.
  PipeConsole console;
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "r", stdin);
        const std::string fill(PipeConsole::kCapacityBytes, 'f');
        ::fcntl(console.writeEnd(), F_SETFL, O_NONBLOCK);
        while (::write(console.writeEnd(), fill.data(), fill.size()) > 0) {
        }
        ::fcntl(console.writeEnd(), F_SETFL, 0);
        ::dup2(console.writeEnd(), STDOUT_FILENO);
        openLogFile(log_.c_str());
        setConsoleEcho(true);
        logMessage(LogCategory::Net, LogLevel::Fatal, "Could not open socket for listener");
      },
      ::testing::ExitedWithCode(1), "");
  // The console can show nothing here, so the log file is the only witness.
  EXPECT_NE(readFile(log_).find("net F Could not open socket for listener\n"), std::string::npos);
}

}  // namespace

namespace {

// The console is the journal's stream when JOURNAL_STREAM names its device
// and inode; only then do console lines carry the journal's priorities.
class JournalStreamTest : public ReportTest {
 protected:
  // A fresh report manager on the same console, JOURNAL_STREAM set to
  // value (or unset when null) while it is made.
  void remakeWith(const char* value) {
    // The old manager must be finished before a second one writes to the same console and log
    // file.
    report_.reset();
    if (value != nullptr) {
      ::setenv("JOURNAL_STREAM", value, 1);
    } else {
      ::unsetenv("JOURNAL_STREAM");
    }
    // The variable is removed right after this, so what counts is its value during construction,
    // and later tests do not inherit it.
    report_ = std::make_unique<ReportManager>(fileno(console_));
    ::unsetenv("JOURNAL_STREAM");
    openLog();
    // Switches the echo on so that the Info line reaches the console and all three priorities can
    // be checked.
    report_->setConsoleEcho(true);
    report_->log(LogCategory::Server, LogLevel::Info, "info line");
    report_->log(LogCategory::Server, LogLevel::Warning, "warning line");
    report_->log(LogCategory::Net, LogLevel::Error, "error line");
  }
  // Builds the form JOURNAL_STREAM has, device and inode as decimal numbers with a colon between
  // them.
  std::string consoleStream() const {
    // The word struct is needed because stat is also the name of a function.
    struct stat status {};
    ::fstat(fileno(console_), &status);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
};

TEST_F(JournalStreamTest, ConsoleLinesCarryPrioritiesOnlyOnTheJournalStream) {
  remakeWith(consoleStream().c_str());
  const std::string time = "[0-9]{2}:[0-9]{2}:[0-9]{2} ";
  // The numbers are the syslog priorities: 6 for information, 4 for a warning and 3 for an error.
  const std::regex prefixed("<6>" + time + "srv   info line\n<4>" + time + "srv w warning line\n<3>" + time +
                            "net E error line\n");
  EXPECT_TRUE(std::regex_match(consoleText(), prefixed)) << consoleText();
  EXPECT_EQ(logText().find('<'), std::string::npos) << "the log file never has them: " << logText();
}

TEST_F(JournalStreamTest, AnyOtherConsoleIsUnchanged) {
  struct stat status {};
  ::fstat(fileno(console_), &status);
  // Right device, wrong inode: a match on only one of the two parts must not be enough.
  const std::string otherInode = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1);
  // The cast gives the list a single element type; a bare nullptr next to the strings would not
  // compile.
  for (const char* value : {static_cast<const char*>(nullptr), otherInode.c_str(), "", "garbage", "1:2:3"}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    // Removes the previous round's lines but does not move the descriptor's offset, so new text
    // may follow a run of zero bytes. The checks below therefore search the text and do not match
    // it as a whole.
    ASSERT_EQ(::ftruncate(fileno(console_), 0), 0);
    remakeWith(value);
    const std::string text = consoleText();
    EXPECT_NE(text.find("net E error line\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
  }
}

}  // namespace
