// The report manager: the one log of the process.
//
// Every part of the server reports through logMessage(), which stamps the
// text with the local time, a category tag and a level tag, appends the line
// to zorserver.log and, depending on the level and the console echo, writes
// it to standard output:
//
//   14:03:07 srv   New user 127.0.0.2
//   ^time    ^tag^level tag (two spaces for Info), then the text
//
// A Fatal line also stops the process (exit status 1). When standard input
// is a terminal, an operator is there to read why: the console is told
// "Press enter to continue." and the process ends once Enter is pressed.
// Any other input (a pipe, /dev/null, a service's) is not waited for, so
// the process ends at once. The state is process-wide and every call holds
// one lock for its whole duration, so lines from two threads never mix;
// the wait for Enter holds no lock, so other threads go on logging.
//
// The log file gets every line; it is opened in append mode, so that a
// rotation that truncates it in place (copytruncate) leaves no hole, and
// reopenLogFile() starts a new file after a rotation that renamed it. The
// console gets its lines through a ConsoleWriter and never blocks the
// caller: what a stalled console cannot take is dropped and counted, and
// the count is logged once the console has caught up.
//
// When the console is the systemd journal's stream (see isJournalStream()),
// each console line begins with its level's journal priority ("<2>" Fatal,
// "<3>" Error, "<4>" Warning, "<6>" Info), which the journal takes off and
// keeps as the line's priority; the log file never has them.
//
// ReportManager holds that state; the free functions act on the process's
// one instance. Tests may make instances of their own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/busy_flag.h"
#include "common/printf_format.h"
#include "report/console_writer.h"

enum class LogCategory : unsigned {
  Sound = 0,
  Draw = 1,
  Game = 2,
  Model = 3,
  Player = 4,
  Zor = 5,
  Net = 6,
  Texture = 7,
  Gui = 8,
  Script = 9,
  ParticleSystem = 10,
  Debug = 11,
  Server = 12,
};

enum class LogLevel : unsigned {
  Fatal = 0,
  Error = 1,
  Warning = 2,
  Info = 3,
};

// Tag texts: "srv ", "net " ... ("UKN " outside the enumeration) and
// "F ", "E ", "w ", "  " ("U " outside the enumeration).
const char* categoryTag(LogCategory category);
const char* levelTag(LogLevel level);

class ReportManager {
 public:
  // Longest message text kept; longer text is cut there, never overrun.
  static constexpr size_t kMessageBufferBytes = 5000;
  static constexpr unsigned kCategoryCount = 13;

  static constexpr char kFatalPrompt[] = "Press enter to continue.";

  // consoleFd: the descriptor console lines go to (standard output for
  // the process); inputFd: where a Fatal line waits for Enter when it is a
  // terminal (standard input). The report manager closes neither.
  explicit ReportManager(int consoleFd = STDOUT_FILENO, int inputFd = STDIN_FILENO);
  ~ReportManager();
  ReportManager(const ReportManager&) = delete;
  ReportManager& operator=(const ReportManager&) = delete;

  // Truncates and opens the log file for appending, writes the banner and
  // the first line. A null name or a file that cannot be opened sends every
  // line to the console instead, after "could not open log file\n".
  void openLogFile(const char* fileName);
  // Closes the log file and opens the same name again for appending,
  // without truncating it and without a banner, then logs "Log file
  // reopened" (Zor, Info). Lines logged meanwhile wait for the lock, so
  // each lands in exactly one of the two files. False, with the old file
  // kept and an Error line, when the name cannot be opened; false and
  // nothing logged when no log file was open.
  bool reopenLogFile();
  // The reopen-log admin command's rotation, the same on every platform
  // (Windows cannot rename a file that is open): closes the log file,
  // renames it to rotatedLogName() and opens a new one under the old name,
  // which starts with "Log file reopened" and "Previous log file renamed
  // to NAME". Lines logged meanwhile wait for the lock, so none is lost
  // and each lands whole in one of the two files. renamedTo is the new name
  // of the old file. False, with an Error line in the file that stays in
  // use, when the rename fails (the log goes on in the same file) or no
  // log file was open.
  bool rotateLogFile(std::string& renamedTo);
  void setConsoleEcho(bool echo) { consoleEcho_ = echo; }
  void logMessageV(LogCategory category, LogLevel level, const char* format, va_list arguments);
  void log(LogCategory category, LogLevel level, const char* format, ...)
      LOBBY_PRINTF_FORMAT(4, 5);
  // Flushes the log file when lines were written since the last flush, and
  // logs what the console writer has to report (dropped lines, a console
  // given up). Cheap when there is nothing; the main loop calls it once
  // per pass.
  void flushLogFile();
  // Waits until the console has taken every queued line, at most limit.
  bool waitForConsole(std::chrono::milliseconds limit) { return console_.drain(limit); }

  bool logFileOpen() const { return logFile_ != nullptr; }

 private:
  // REQUIRES: reportFlag_ held. Composes one line and writes it to the
  // file, and to the console when the level and the echo say so.
  void writeLine(LogCategory category, LogLevel level, const char* text, bool toConsole = true);
  // REQUIRES: reportFlag_ held. Logs the console writer's news.
  void reportConsoleNews();
  // Called without reportFlag_: waits for Enter when waitForEnter is set,
  // then ends the process with status 1.
  [[noreturn]] void stopAfterFatal(bool waitForEnter);

  ConsoleWriter console_;
  const int inputFd_;
  const bool journalPrefixes_;
  std::string fileName_;
  FILE* logFile_ = nullptr;
  bool consoleEcho_ = false;
  bool categoryEcho_[kCategoryCount];
  bool unflushed_ = false;
  char messageBuffer_[kMessageBufferBytes];
  BusyFlag reportFlag_;
};

// The process's report manager.
ReportManager& reportManager();

void openLogFile(const char* fileName);
void logMessage(LogCategory category, LogLevel level, const char* format, ...)
    LOBBY_PRINTF_FORMAT(3, 4);
void setConsoleEcho(bool echo);
void flushLogFile();
// On the process's report manager: see ReportManager::reopenLogFile().
// The main thread calls it after a SIGHUP.
bool reopenLogFile();
// On the process's report manager: see ReportManager::rotateLogFile().
bool rotateLogFile(std::string& renamedTo);
