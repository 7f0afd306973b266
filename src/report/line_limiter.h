// LineLimiter: keeps any one client, and all clients together, from
// flooding the log.
//
// Every line a client causes is written through it with the client's
// address, under up to three limits, each counted in windows of kWindowMs:
//
//   - of each kind of line it can repeat at will (an unknown packet, a
//     time report, a refused request, a refused connection: log()), one
//     address gets at most linesPerWindow lines into the log in a window,
//     which opens with the address's first line of that kind;
//   - all lines of one address together, these and those of its ordinary
//     life (connections, users, names, games: logEvent()), get at most
//     addressBytesPerWindow bytes of log in a window of the address;
//   - the lines of all addresses together get at most totalBytesPerWindow
//     bytes in a window of their own.
//
// A byte limit lets a line through while the bytes before it in the window
// are under the limit, so a window writes at most its limit plus one line
// (ReportManager::kMessageBufferBytes). Lines held back are only counted;
// once the window that held them has ended, one line
//
//   w "%d similar lines from %s suppressed"  (the count, the dotted address)
//
// in the category of the suppressed lines says how many there were: one
// per kind for the kind windows, and one per address for what the byte
// limits held back (in the category of its window's first line). The next
// line opens a new window. The server's own lines never come here.
//
// Time is the owner's: every call takes now in milliseconds of a clock
// that never goes back (ClientLog's), so tests cross windows in fake time.
// sweep(now), run once per pass, writes the summaries of the windows that
// ended and forgets them, so a summary comes out even when the client has
// gone quiet.
//
// Memory is bounded: one entry (about 100 bytes with the hash map's node
// and the queue slot) per (address, kind) with a window open, at most
// kMaxTrackedKeys, and one per address with a byte window open (about 60
// bytes: every client that logs a line holds one for a window), at most
// kMaxTrackedAddresses. Beyond that, a line whose window is not tracked yet
// is suppressed too and counted in one shared overflow window, summarised
// as "%d lines from further addresses suppressed". A flood from ever new
// addresses thus writes at most totalBytesPerWindow bytes per window (or,
// with the byte limits off, kMaxTrackedKeys x linesPerWindow lines), plus
// its summaries.
//
// Costs: a line is O(1) on average (two hash look-ups, and the sweep of the
// windows that ended meanwhile); a line suppressed by its kind's window is
// never formatted, one that reaches the byte limits is formatted once into
// a buffer of the limiter's, to know its size. sweep() is O(windows
// ended): all windows last kWindowMs and open in the order of time, so the
// queues of open windows (one of kinds, one of addresses), oldest first,
// hold the ended ones at their fronts.
//
// Single thread: the owner's. Not copyable.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "common/printf_format.h"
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
  // Byte windows tracked at once: one per address, as many as kind windows.
  static constexpr size_t kMaxTrackedAddresses = 16384;
  // What a line costs beyond its text: the time and tags before it and the
  // line feed ("14:03:07 srv   ...\n").
  static constexpr size_t kLineOverheadBytes = 16;

  // report: where lines go (the process's report manager by default); it
  // must outlive the limiter.
  explicit LineLimiter(ReportManager& report = reportManager());
  LineLimiter(const LineLimiter&) = delete;
  LineLimiter& operator=(const LineLimiter&) = delete;

  // 0 turns the limit off: every line is written, and windows already open
  // still end with their summaries.
  void setLinesPerWindow(int64_t lines) { linesPerWindow_ = lines; }
  int64_t linesPerWindow() const { return linesPerWindow_; }
  // Bytes of log per window for one address, and for all together; 0
  // turns that limit off. Off until the owner hands its settings over.
  void setAddressBytesPerWindow(int64_t bytes) { addressBytesPerWindow_ = bytes; }
  void setTotalBytesPerWindow(int64_t bytes) { totalBytesPerWindow_ = bytes; }
  int64_t addressBytesPerWindow() const { return addressBytesPerWindow_; }
  int64_t totalBytesPerWindow() const { return totalBytesPerWindow_; }

  // Writes the line, of a kind the client at address (an IPv4 id) can
  // repeat at will, unless its window for this kind (format) is full or a
  // byte limit holds it back; true when it was written. format must be a
  // string that lives as long as the limiter (a literal).
  bool log(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format, ...)
      LOBBY_PRINTF_FORMAT(6, 7);
  bool logV(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format,
            va_list arguments);
  // Writes a line of the client's ordinary life unless a byte limit holds
  // it back; true when it was written.
  bool logEvent(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format, ...)
      LOBBY_PRINTF_FORMAT(6, 7);
  bool logEventV(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format,
                 va_list arguments);

  // Ends every window that is over at nowMs: writes its summary when it
  // suppressed lines, and forgets it. Cost O(windows ended).
  void sweep(int64_t nowMs);
  // Ends every window now, for the end of the run: no count is lost.
  void flush();

  // True while no window is open: a sweep would do nothing, so an owner
  // may spare the clock reading.
  bool idle() const { return opened_.empty() && addressesOpened_.empty() && overflowLines_ == 0; }
  // Open windows of kinds (the overflow window not included), and of
  // addresses' bytes.
  size_t trackedKeys() const { return windows_.size(); }
  size_t trackedAddresses() const { return addressWindows_.size(); }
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
  // A window of one kind of an address; written counts lines.
  struct Window {
    int64_t startMs = 0;
    int64_t written = 0;
    int64_t suppressed = 0;
    LogCategory category = LogCategory::Server;
  };
  // A window of an address's bytes, kept small since every client that
  // logs has one (24 bytes; suppressed stops at its largest value).
  struct AddressWindow {
    int64_t startMs = 0;
    int64_t written = 0;
    int32_t suppressed = 0;
    LogCategory category = LogCategory::Server;
  };

  // The open window of key or of address, opened now when there is room;
  // null when its table is full.
  Window* windowOf(const Key& key, int64_t nowMs, LogCategory category);
  AddressWindow* addressWindowOf(uint32_t address, int64_t nowMs, LogCategory category);
  // Ends the windows over at nowMs (all of them when all), oldest first
  // (a kind's before an address's opened in the same millisecond), with
  // their summaries.
  void endWindows(int64_t nowMs, bool all);
  // The line of kind (null: ordinary life) under every limit that applies.
  bool logLine(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* kind,
               const char* format, va_list arguments);
  // Charges a line of bytes to the address's window and the total one;
  // false (counted as suppressed) when either was spent already.
  bool chargeBytes(int64_t nowMs, uint32_t address, LogCategory category, size_t bytes);
  // Counts a line that found its table full.
  void overflow(int64_t nowMs, LogCategory category);
  bool bytesLimited() const { return addressBytesPerWindow_ > 0 || totalBytesPerWindow_ > 0; }

  // Writes the summary of a window whose lines went over the limit.
  void summarise(LogCategory category, int64_t suppressed, uint32_t address);
  void summariseOverflow();
  uint64_t suppressedTotal_ = 0;
  bool overflowOver(int64_t nowMs) const { return overflowLines_ > 0 && overflowStartMs_ + kWindowMs <= nowMs; }

  ReportManager& report_;
  int64_t linesPerWindow_ = kDefaultLinesPerWindow;
  int64_t addressBytesPerWindow_ = 0;
  int64_t totalBytesPerWindow_ = 0;
  std::unordered_map<Key, Window, KeyHash> windows_;
  std::unordered_map<uint32_t, AddressWindow> addressWindows_;
  // The window of all addresses' bytes together.
  int64_t totalStartMs_ = 0;
  int64_t totalWritten_ = 0;
  // A line being weighed against the byte limits.
  char text_[ReportManager::kMessageBufferBytes];
  // The keys of windows_ and of addressWindows_, oldest window first.
  std::deque<Key> opened_;
  std::deque<uint32_t> addressesOpened_;
  // Lines of keys that found the table full, in one window of their own.
  int64_t overflowStartMs_ = 0;
  int64_t overflowLines_ = 0;
  LogCategory overflowCategory_ = LogCategory::Server;
};
