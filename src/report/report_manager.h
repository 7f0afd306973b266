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
// A Fatal line also stops the process (exit status 1) once the operator has
// pressed Enter. The state is process-wide and every call holds one lock for
// its whole duration, so lines from two threads never mix.
//
// ReportManager holds that state; the free functions act on the process's
// one instance. Tests may make instances of their own.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "common/busy_flag.h"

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

  // console: where console lines go (standard output for the process).
  explicit ReportManager(FILE* console = stdout);
  ~ReportManager();
  ReportManager(const ReportManager&) = delete;
  ReportManager& operator=(const ReportManager&) = delete;

  // Truncates and opens the log file, writes the banner and the first line.
  // A null name or a file that cannot be opened sends every line to the
  // console instead, after "could not open log file\n".
  void openLogFile(const char* fileName);
  void setConsoleEcho(bool echo) { consoleEcho_ = echo; }
  void logMessageV(LogCategory category, LogLevel level, const char* format, va_list arguments);
  void log(LogCategory category, LogLevel level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Flushes the log file when lines were written since the last flush.
  // Cheap when nothing was written; the main loop calls it once per pass.
  void flushLogFile();

  bool logFileOpen() const { return logFile_ != nullptr; }

 private:
  FILE* console_;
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
    __attribute__((format(printf, 3, 4)));
void setConsoleEcho(bool echo);
void flushLogFile();
