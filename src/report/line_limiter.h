// LineLimiter: keeps any one client from flooding the log.
//
// Lines that a client can cause as often as it likes (an unknown packet, a
// time report, a refused request, a refused connection) are written
// through log() with the client's address. Of each kind of line (its
// format text, so in effect its call site) one address gets at most
// linesPerWindow lines into the log in a window of kWindowMs, which opens
// with the address's first line of that kind. Further lines of the window
// are only counted; once it has ended, one line
//
//   w "%d similar lines from %s suppressed"  (the count, the dotted address)
//
// in the category of the suppressed lines says how many there were. The
// next line of that kind opens a new window. The server's own lines, and
// those of a client's ordinary life, never come here.
//
// Time is the owner's: every call takes now in milliseconds of a clock
// that never goes back (the lobby's timer, the network manager's clock),
// so tests cross windows in fake time. sweep(now), run once per pass,
// writes the summaries of the windows that ended and forgets them, so a
// summary comes out even when the client has gone quiet.
//
// Memory is bounded: one entry (about 100 bytes with the hash map's node
// and the queue slot) per (address, kind) with a window open, at most
// kMaxTrackedKeys. Beyond that, a line whose key is not tracked yet is
// suppressed too and counted in one shared overflow window, summarised as
// "%d lines from further addresses suppressed". A flood from ever new
// addresses thus writes at most kMaxTrackedKeys x linesPerWindow lines per
// window, plus its summaries.
//
// Costs: log() is O(1) on average (one hash look-up, and the sweep of the
// windows that ended meanwhile); a suppressed line is never formatted.
// sweep() is O(windows ended): all windows last kWindowMs and open in the
// order of time, so the queue of open windows, oldest first, holds the
// ended ones at its front.
//
// Single thread: the owner's. Not copyable; each owner keeps its own.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "report/report_manager.h"

class LineLimiter {
 public:
  // The window the setting counts in: LogLinesPer10s lines per 10 s.
  static constexpr int64_t kWindowMs = 10000;
  // Open windows tracked at once: far more than one address has kinds
  // (about twenty), enough for some thousand misbehaving addresses at once,
  // and about 1.6 MB at most.
  static constexpr size_t kMaxTrackedKeys = 16384;
  // Lines per window and kind until the owner hands its setting over: the
  // setting's default, so that no limiter starts open.
  static constexpr int64_t kDefaultLinesPerWindow = 10;

  // report: where lines go (the process's report manager by default); it
  // must outlive the limiter.
  explicit LineLimiter(ReportManager& report = reportManager());
  LineLimiter(const LineLimiter&) = delete;
  LineLimiter& operator=(const LineLimiter&) = delete;

  // 0 turns the limit off: every line is written, and windows already open
  // still end with their summaries.
  void setLinesPerWindow(int64_t lines) { linesPerWindow_ = lines; }
  int64_t linesPerWindow() const { return linesPerWindow_; }

  // Writes the line, caused by the client at address (an IPv4 id), unless
  // its window for this kind (format) is full; true when it was written.
  // format must be a string that lives as long as the limiter (a literal).
  bool log(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  bool logV(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format,
            va_list arguments);

  // Ends every window that is over at nowMs: writes its summary when it
  // suppressed lines, and forgets it. Cost O(windows ended).
  void sweep(int64_t nowMs);
  // Ends every window now, for the end of the run: no count is lost.
  void flush();

  // True while no window is open: a sweep would do nothing, so an owner
  // may spare the clock reading.
  bool idle() const { return opened_.empty() && overflowLines_ == 0; }
  // Open windows (the overflow window not included).
  size_t trackedKeys() const { return windows_.size(); }
  // Lines kept out of the log since the limiter was made.
  uint64_t suppressedTotal() const { return suppressedTotal_; }

 private:
  struct Key {
    uint32_t address;
    const char* kind;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct Window {
    int64_t startMs = 0;
    int64_t written = 0;
    int64_t suppressed = 0;
    LogCategory category = LogCategory::Server;
  };

  // Writes the summary of a window whose lines went over the limit.
  void summarise(const Window& window, uint32_t address);
  void summariseOverflow();
  uint64_t suppressedTotal_ = 0;
  bool overflowOver(int64_t nowMs) const { return overflowLines_ > 0 && overflowStartMs_ + kWindowMs <= nowMs; }

  ReportManager& report_;
  int64_t linesPerWindow_ = kDefaultLinesPerWindow;
  std::unordered_map<Key, Window, KeyHash> windows_;
  // The keys of windows_, oldest window first.
  std::deque<Key> opened_;
  // Lines of keys that found the table full, in one window of their own.
  int64_t overflowStartMs_ = 0;
  int64_t overflowLines_ = 0;
  LogCategory overflowCategory_ = LogCategory::Server;
};
