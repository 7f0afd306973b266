// ClientLog: the log lines that clients cause, each counted against the
// address of the client that caused it.
//
// One object per server, owned by the network manager and used by the
// lobby too, so that every line of one address counts in the same windows:
// its connection's "added" and "removed" lines as much as its user's name,
// games, refused requests and malformed frames. The limits are those of
// LineLimiter, which it holds: LogLinesPer10s lines per kind, and
// LogBytesPer10s bytes per address and LogTotalBytesPer10s bytes for all
// addresses together in each 10 s window; what they hold back is counted
// and summarised when the window ends. The server's own lines (start,
// stop, registration, statistics, the operator's actions) never come here
// and are never held back.
//
// It reads one clock for everyone (the system's monotonic one unless a
// test hands it one it advances), so windows mean the same time whichever
// part wrote the line. Costs: those of LineLimiter; sweep() is cheap while
// no window is open.
//
// Single thread: the server thread. Not copyable.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/clock.h"
#include "common/printf_format.h"
#include "report/line_limiter.h"
#include "report/report_manager.h"

// What a client's line is: a line of its ordinary life (its connection,
// user, name, games), or of a kind it can repeat at will (a refused
// request, a malformed frame, a refused connection), which has a window of
// its own per kind as well.
enum class ClientLine { Event, Repeatable };

class ClientLog {
 public:
  // Bytes of log one address may cause per 10 s, and all addresses
  // together: the settings' defaults, so that no log starts open.
  static constexpr int64_t kDefaultAddressBytesPer10s = 65536;
  static constexpr int64_t kDefaultTotalBytesPer10s = 1048576;

  // report: where lines go (the process's report manager by default); it
  // must outlive the log.
  explicit ClientLog(ReportManager& report = reportManager());
  ClientLog(const ClientLog&) = delete;
  ClientLog& operator=(const ClientLog&) = delete;

  // Reads clock from now on; it must outlive the log.
  void useClock(const Clock& clock) { clock_ = &clock; }
  // The three limits, as their settings give them; 0 turns one off.
  void setLimits(int64_t linesPerKind, int64_t addressBytes, int64_t totalBytes);

  // Writes a line that the client at address (an IPv4 id) caused, unless
  // a limit holds it back; true when it was written. format must be a
  // literal: it names the kind of a Repeatable line.
  bool log(ClientLine line, uint32_t address, LogCategory category, LogLevel level, const char* format, ...)
      LOBBY_PRINTF_FORMAT(6, 7);
  bool logV(ClientLine line, uint32_t address, LogCategory category, LogLevel level, const char* format,
            va_list arguments);

  // Ends the windows that are over; once per pass.
  void sweep();
  // Ends every window, for the end of the run: no count is lost.
  void flush() { limiter_.flush(); }

  int64_t linesPerWindow() const { return limiter_.linesPerWindow(); }
  // Open windows of kinds, and of addresses' bytes.
  size_t trackedKeys() const { return limiter_.trackedKeys(); }
  size_t trackedAddresses() const { return limiter_.trackedAddresses(); }
  // Lines kept out of the log since the log was made.
  uint64_t suppressedTotal() const { return limiter_.suppressedTotal(); }

 private:
  const Clock* clock_ = &steadyClock();
  LineLimiter limiter_;
};
