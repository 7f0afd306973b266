#include "report/client_log.h"

ClientLog::ClientLog(ReportManager& report) : limiter_(report) {
  setLimits(LineLimiter::kDefaultLinesPerWindow, kDefaultAddressBytesPer10s, kDefaultTotalBytesPer10s);
}

void ClientLog::setLimits(int64_t linesPerKind, int64_t addressBytes, int64_t totalBytes) {
  limiter_.setLinesPerWindow(linesPerKind);
  limiter_.setAddressBytesPerWindow(addressBytes);
  limiter_.setTotalBytesPerWindow(totalBytes);
}

bool ClientLog::logEvent(uint32_t address, LogCategory category, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool written = logEventV(address, category, level, format, arguments);
  va_end(arguments);
  return written;
}

bool ClientLog::logEventV(uint32_t address, LogCategory category, LogLevel level, const char* format,
                          va_list arguments) {
  return limiter_.logEventV(clock_->nowMs(), address, category, level, format, arguments);
}

bool ClientLog::logRepeatable(uint32_t address, LogCategory category, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool written = logRepeatableV(address, category, level, format, arguments);
  va_end(arguments);
  return written;
}

bool ClientLog::logRepeatableV(uint32_t address, LogCategory category, LogLevel level, const char* format,
                               va_list arguments) {
  return limiter_.logV(clock_->nowMs(), address, category, level, format, arguments);
}

void ClientLog::sweep() {
  if (!limiter_.idle()) limiter_.sweep(clock_->nowMs());
}
