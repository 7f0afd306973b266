/*
 * Passes each line a client caused to the one LineLimiter, stamped with the time of the log's own
 * clock, so callers give no time. log() only packs its arguments for logV(), which picks the
 * limiter's entry by the kind of line.
 */
#include "report/client_log.h"

ClientLog::ClientLog(ReportManager& report) : limiter_(report) {
  setLimits(LineLimiter::kDefaultLinesPerWindow, kDefaultAddressBytesPer10s, kDefaultTotalBytesPer10s);
}

void ClientLog::setLimits(int64_t linesPerKind, int64_t addressBytes, int64_t totalBytes) {
  limiter_.setLinesPerWindow(linesPerKind);
  limiter_.setAddressBytesPerWindow(addressBytes);
  limiter_.setTotalBytesPerWindow(totalBytes);
}

bool ClientLog::log(ClientLine line, uint32_t address, LogCategory category, LogLevel level, const char* format,
                    ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool written = logV(line, address, category, level, format, arguments);
  va_end(arguments);
  return written;
}

bool ClientLog::logV(ClientLine line, uint32_t address, LogCategory category, LogLevel level, const char* format,
                     va_list arguments) {
  const int64_t nowMs = clock_->nowMs();
  // A Repeatable line counts against its format's window and its bytes; an Event goes in without a
  // kind, so only the byte accounting can hold it back.
  if (line == ClientLine::Repeatable) return limiter_.logV(nowMs, address, category, level, format, arguments);
  return limiter_.logEventV(nowMs, address, category, level, format, arguments);
}

void ClientLog::sweep() {
  if (!limiter_.idle()) limiter_.sweep(clock_->nowMs());
}
