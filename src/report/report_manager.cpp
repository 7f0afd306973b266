#include "report/report_manager.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char* kCategoryTags[ReportManager::kCategoryCount] = {
    "snd ", "drw ", "gme ", "mod ", "plr ", "zor ", "net ", "txr ", "gui ", "scr ", "pts ", "dbg ", "srv "};
constexpr const char* kLevelTags[] = {"F ", "E ", "w ", "  "};

// The C library's ctime form with the day always in two digits:
// "Wed Jun 05 09:05:03 2024\n".
std::string bannerTime(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&now, &local);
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

ReportManager::ReportManager(FILE* console) : console_(console) {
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
  if (fileName != nullptr) logFile_ = std::fopen(fileName, "w");
  if (logFile_ == nullptr) {
    std::fputs("could not open log file\n", console_);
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

void ReportManager::logMessageV(LogCategory category, LogLevel level, const char* format,
                                va_list arguments) {
  BusyGuard guard(reportFlag_);
  if (format == nullptr) return;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::vsnprintf(messageBuffer_, sizeof messageBuffer_, format, arguments);

  std::string line;
  line.reserve(16 + std::strlen(messageBuffer_));
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  line += stamp;
  line += categoryTag(category);
  line += levelTag(level);
  line += messageBuffer_;
  line += '\n';

  if (logFile_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), logFile_);
    unflushed_ = true;
  }
  const auto index = static_cast<unsigned>(category);
  const bool echoed = index >= kCategoryCount || categoryEcho_[index];
  if (level != LogLevel::Info || (consoleEcho_ && echoed)) {
    std::fwrite(line.data(), 1, line.size(), console_);
  }
  if (level == LogLevel::Fatal) {
    std::fputs("Press enter to continue.", console_);
    std::fflush(console_);
    std::getchar();
    std::exit(1);
  }
}

void ReportManager::flushLogFile() {
  BusyGuard guard(reportFlag_);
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
}

void logMessage(LogCategory category, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  reportManager().logMessageV(category, level, format, arguments);
  va_end(arguments);
}

void setConsoleEcho(bool echo) { reportManager().setConsoleEcho(echo); }

void flushLogFile() { reportManager().flushLogFile(); }
