// The report manager: line layout, the log file's life and the routing of
// each line to the file and the console.
#include "report/report_manager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/local_time.h"
#include "report/journal_stream.h"
#include "report/log_file.h"
#include "report/log_rotation.h"

namespace {

constexpr const char* kCategoryTags[ReportManager::kCategoryCount] = {
    "snd ", "drw ", "gme ", "mod ", "plr ", "zor ", "net ", "txr ", "gui ", "scr ", "pts ", "dbg ", "srv "};
constexpr const char* kLevelTags[] = {"F ", "E ", "w ", "  "};
// The journal's priorities of the levels (sd-daemon's SD_CRIT, SD_ERR,
// SD_WARNING, SD_INFO), which a line to the journal's stream begins with.
constexpr const char* kJournalPrefixes[] = {"<2>", "<3>", "<4>", "<6>"};

// The C library's ctime form with the day always in two digits:
// "Wed Jun 05 09:05:03 2024\n".
std::string bannerTime(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm local = localTimeOf(now);
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d\n", kDays[local.tm_wday % 7],
                kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return text;
}

}  // namespace

const char* categoryTag(LogCategory category) {
  const auto index = static_cast<unsigned>(category);
  return index < ReportManager::kCategoryCount ? kCategoryTags[index] : "UKN ";
}

const char* levelTag(LogLevel level) {
  const auto index = static_cast<unsigned>(level);
  return index <= static_cast<unsigned>(LogLevel::Info) ? kLevelTags[index] : "U ";
}

ReportManager::ReportManager(int consoleFd, int inputFd)
    : console_(consoleFd), inputFd_(inputFd), journalPrefixes_(isJournalStream(consoleFd)) {
  for (bool& echo : categoryEcho_) echo = true;
  messageBuffer_[0] = '\0';
}

ReportManager::~ReportManager() {
  if (logFile_ != nullptr) std::fclose(logFile_);
}

void ReportManager::openLogFile(const char* fileName) {
  if (logFile_ != nullptr) {
    std::fclose(logFile_);
    logFile_ = nullptr;
  }
  fileName_ = fileName != nullptr ? fileName : "";
  if (fileName != nullptr) logFile_ = openAppending(fileName, true);
  if (logFile_ == nullptr) {
    console_.write("could not open log file\n");
    consoleEcho_ = true;
  }
  const std::time_t now = std::time(nullptr);
  if (logFile_ != nullptr) {
    std::fputs("\n", logFile_);
    std::fflush(logFile_);
    std::fprintf(logFile_, "--- %s\n", bannerTime(now).c_str());
    std::fflush(logFile_);
  }
  log(LogCategory::Zor, LogLevel::Info, "Report manager is initialized");
}

void ReportManager::log(LogCategory category, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logMessageV(category, level, format, arguments);
  va_end(arguments);
}

bool ReportManager::reopenLogFile() {
  BusyGuard guard(reportFlag_);
  if (logFile_ == nullptr) return false;
  FILE* fresh = openAppending(fileName_.c_str(), false);
  if (fresh == nullptr) {
    writeLine(LogCategory::Zor, LogLevel::Error, ("Could not reopen log file " + fileName_).c_str());
    return false;
  }
  std::fclose(logFile_);
  logFile_ = fresh;
  writeLine(LogCategory::Zor, LogLevel::Info, "Log file reopened");
  return true;
}

bool ReportManager::rotateLogFile(std::string& renamedTo) {
  renamedTo.clear();
  BusyGuard guard(reportFlag_);
  if (logFile_ == nullptr) return false;
  const std::string target = rotatedLogName(fileName_, std::time(nullptr), [](const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
  });
  std::fclose(logFile_);
  const bool renamed = std::rename(fileName_.c_str(), target.c_str()) == 0;
  const int renameError = errno;
  logFile_ = openAppending(fileName_.c_str(), false);
  // Without a file under the old name, the lines follow the old file.
  if (logFile_ == nullptr && renamed) logFile_ = openAppending(target.c_str(), false);
  if (!renamed) {
    writeLine(LogCategory::Zor, LogLevel::Error,
              ("Could not rename log file " + fileName_ + " to " + target + ": " + std::strerror(renameError)).c_str());
    return false;
  }
  renamedTo = target;
  writeLine(LogCategory::Zor, LogLevel::Info, "Log file reopened");
  writeLine(LogCategory::Zor, LogLevel::Info, ("Previous log file renamed to " + target).c_str());
  return true;
}

void ReportManager::logMessageV(LogCategory category, LogLevel level, const char* format,
                                va_list arguments) {
  bool waitForEnter = false;
  {
    BusyGuard guard(reportFlag_);
    if (format == nullptr) return;
    reportConsoleNews();
    std::vsnprintf(messageBuffer_, sizeof messageBuffer_, format, arguments);
    writeLine(category, level, messageBuffer_);
    if (level != LogLevel::Fatal) return;
    // The file shows the fatal line while the operator reads it, and the
    // prompt follows the line on the console with no other line between.
    if (logFile_ != nullptr) std::fflush(logFile_);
    unflushed_ = false;
    waitForEnter = ::isatty(inputFd_) == 1;
    if (waitForEnter) console_.write(kFatalPrompt);
  }
  stopAfterFatal(waitForEnter);
}

void ReportManager::writeLine(LogCategory category, LogLevel level, const char* text, bool toConsole) {
  const std::tm local = localTimeOf(std::time(nullptr));
  std::string line;
  line.reserve(16 + std::strlen(text));
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  line += stamp;
  line += categoryTag(category);
  line += levelTag(level);
  line += text;
  line += '\n';

  if (logFile_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), logFile_);
    unflushed_ = true;
  }
  const auto index = static_cast<unsigned>(category);
  const bool echoed = index >= kCategoryCount || categoryEcho_[index];
  if (!toConsole || (level == LogLevel::Info && !(consoleEcho_ && echoed))) return;
  const auto levelIndex = static_cast<unsigned>(level);
  if (journalPrefixes_ && levelIndex <= static_cast<unsigned>(LogLevel::Info)) {
    line.insert(0, kJournalPrefixes[levelIndex]);
  }
  console_.write(line);
}

void ReportManager::reportConsoleNews() {
  if (console_.takeClosedNotice()) {
    writeLine(LogCategory::Zor, LogLevel::Warning, "Console closed; lines go to the log file only", false);
  }
  if (const size_t dropped = console_.takeDroppedCount(); dropped != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%zu console lines dropped", dropped);
    writeLine(LogCategory::Zor, LogLevel::Warning, text);
  }
}

// The fatal line and the prompt reach the console before the wait for
// Enter, unless the console takes nothing for kFinalDrain. One read ends
// the wait, whatever it returns (a line, end of input, an interrupted
// call), as one character read from standard input would. Exit takes the
// lock and keeps it: the log file is closed by exit, and other threads
// that log from then on wait until the process has ended.
void ReportManager::stopAfterFatal(bool waitForEnter) {
  console_.drain(ConsoleWriter::kFinalDrain);
  if (waitForEnter) {
    char key = 0;
    [[maybe_unused]] const ssize_t taken = ::read(inputFd_, &key, 1);
  }
  reportFlag_.acquire();
  std::exit(1);
}

void ReportManager::flushLogFile() {
  BusyGuard guard(reportFlag_);
  reportConsoleNews();
  if (logFile_ != nullptr && unflushed_) std::fflush(logFile_);
  unflushed_ = false;
}

ReportManager& reportManager() {
  static ReportManager instance;
  return instance;
}

void openLogFile(const char* fileName) {
  // Console lines leave one at a time, so an operator, a pipe or a service
  // journal sees each as it is written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  reportManager().openLogFile(fileName);
  // What start-up prints next goes straight to standard output; the lines
  // queued so far must be out before it.
  reportManager().waitForConsole(ConsoleWriter::kFinalDrain);
}

void logMessage(LogCategory category, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  reportManager().logMessageV(category, level, format, arguments);
  va_end(arguments);
}

void setConsoleEcho(bool echo) { reportManager().setConsoleEcho(echo); }

void flushLogFile() { reportManager().flushLogFile(); }

bool reopenLogFile() { return reportManager().reopenLogFile(); }

bool rotateLogFile(std::string& renamedTo) { return reportManager().rotateLogFile(renamedTo); }
