// LineLimiter: the windows per (address, kind) and per address, the total
// window, their sweep and summaries.
#include "report/line_limiter.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/ipv4.h"

namespace {

// The count as the summary's %d shows it; a window never sees this many.
int shownCount(int64_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }

}  // namespace

size_t LineLimiter::KeyHash::operator()(const Key& key) const {
  // The multiplication spreads the address over every bit, so neighbouring
  // addresses of one kind do not crowd neighbouring buckets.
  constexpr uint64_t kSpread = 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>((uint64_t{key.address} * kSpread) ^ reinterpret_cast<uintptr_t>(key.kind));
}

LineLimiter::LineLimiter(ReportManager& report) : report_(report) {}

bool LineLimiter::log(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool written = logV(nowMs, address, category, level, format, arguments);
  va_end(arguments);
  return written;
}

bool LineLimiter::logV(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format,
                       va_list arguments) {
  return logLine(nowMs, address, category, level, format, format, arguments);
}

bool LineLimiter::logEvent(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* format,
                           ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool written = logEventV(nowMs, address, category, level, format, arguments);
  va_end(arguments);
  return written;
}

bool LineLimiter::logEventV(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level,
                            const char* format, va_list arguments) {
  // Without a kind logLine() opens no line window, so only the byte accounting applies.
  return logLine(nowMs, address, category, level, nullptr, format, arguments);
}

LineLimiter::Window* LineLimiter::windowOf(const Key& key, int64_t nowMs, LogCategory category) {
  const auto found = windows_.find(key);
  if (found != windows_.end()) return &found->second;
  // A full table refuses a new key rather than evicting an open window, whose count would be lost;
  // keys that have a window were found above and go on.
  if (windows_.size() >= kMaxTrackedKeys) return nullptr;
  // Keys queue in order of opening, so with a clock that never goes back the front is the oldest,
  // which endWindows() relies on to stop early.
  opened_.push_back(key);
  // References to elements stay valid when the map grows.
  return &windows_.emplace(key, Window{nowMs, 0, 0, category}).first->second;
}

LineLimiter::AddressWindow* LineLimiter::addressWindowOf(uint32_t address, int64_t nowMs, LogCategory category) {
  const auto found = addressWindows_.find(address);
  if (found != addressWindows_.end()) return &found->second;
  if (addressWindows_.size() >= kMaxTrackedAddresses) return nullptr;
  addressesOpened_.push_back(address);
  return &addressWindows_.emplace(address, AddressWindow{nowMs, 0, 0, category}).first->second;
}

// Checks the kind's line count first, then the bytes, and writes last. A refusal returns at once,
// counted either in the window that refused it or, when a table is full, in the overflow.
bool LineLimiter::logLine(int64_t nowMs, uint32_t address, LogCategory category, LogLevel level, const char* kind,
                          const char* format, va_list arguments) {
  // Windows over by now end first, so a key found below is in its window.
  sweep(nowMs);
  Window* kindWindow = nullptr;
  if (kind != nullptr && linesPerWindow_ > 0) {
    kindWindow = windowOf(Key{address, kind}, nowMs, category);
    if (kindWindow == nullptr) {
      overflow(nowMs, category);
      return false;
    }
    if (kindWindow->written >= linesPerWindow_) {
      ++kindWindow->suppressed;
      ++suppressedTotal_;
      return false;
    }
  }
  if (bytesLimited()) {
    const int length = std::vsnprintf(text_, sizeof text_, format, arguments);
    // vsnprintf returns the length the whole text would have had; the charge covers only what fits
    // the buffer, and a formatting error counts as no text.
    const size_t shown = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof text_ - 1);
    if (!chargeBytes(nowMs, address, category, shown + kLineOverheadBytes)) return false;
    // The arguments are spent by now, so the finished text goes out, through "%s" so that a
    // percent sign inside it is not read as a format.
    report_.log(category, level, "%s", text_);
  } else {
    report_.logMessageV(category, level, format, arguments);
  }
  // Counted only once written, so a line refused for its bytes takes nothing from the kind's
  // allowance. The pointer still holds, as chargeBytes() erases no window.
  if (kindWindow != nullptr) ++kindWindow->written;
  return true;
}

bool LineLimiter::chargeBytes(int64_t nowMs, uint32_t address, LogCategory category, size_t bytes) {
  AddressWindow* window = addressWindowOf(address, nowMs, category);
  if (window == nullptr) {
    overflow(nowMs, category);
    return false;
  }
  // The total's window restarts on the first charge after its end and has no summary of its own:
  // lines it holds back are counted in the address's window.
  if (totalStartMs_ + kWindowMs <= nowMs) {
    totalStartMs_ = nowMs;
    totalWritten_ = 0;
  }
  // The test looks at what was spent before this line, so the line that crosses a limit is still
  // written: at 65500 of 65536 a charge of 200 passes and leaves 65700, and the next line is held
  // back.
  const bool addressSpent = addressBytesPerWindow_ > 0 && window->written >= addressBytesPerWindow_;
  const bool totalSpent = totalBytesPerWindow_ > 0 && totalWritten_ >= totalBytesPerWindow_;
  if (addressSpent || totalSpent) {
    if (window->suppressed < INT32_MAX) ++window->suppressed;
    ++suppressedTotal_;
    return false;
  }
  window->written += static_cast<int64_t>(bytes);
  totalWritten_ += static_cast<int64_t>(bytes);
  return true;
}

void LineLimiter::overflow(int64_t nowMs, LogCategory category) {
  // A count of zero means that no overflow window is open, so the first line sets its start and
  // category and later ones only add to it.
  if (overflowLines_ == 0) {
    overflowStartMs_ = nowMs;
    overflowCategory_ = category;
  }
  ++overflowLines_;
  ++suppressedTotal_;
}

void LineLimiter::sweep(int64_t nowMs) {
  endWindows(nowMs, false);
  if (overflowOver(nowMs)) summariseOverflow();
}

void LineLimiter::flush() {
  endWindows(0, true);
  if (overflowLines_ > 0) summariseOverflow();
}

// Merges the two queues by start time, so summaries come out in the order the windows opened, the
// kind's first on a tie. It stops at the first window still running, since those behind it in both
// queues began no earlier. With all set, nowMs is not looked at.
void LineLimiter::endWindows(int64_t nowMs, bool all) {
  for (;;) {
    while (!opened_.empty() && !windows_.contains(opened_.front())) opened_.pop_front();
    while (!addressesOpened_.empty() && !addressWindows_.contains(addressesOpened_.front())) {
      addressesOpened_.pop_front();
    }
    const auto kind = opened_.empty() ? windows_.end() : windows_.find(opened_.front());
    const auto address =
        addressesOpened_.empty() ? addressWindows_.end() : addressWindows_.find(addressesOpened_.front());
    const bool kindFirst = kind != windows_.end() &&
                           (address == addressWindows_.end() || kind->second.startMs <= address->second.startMs);
    if (kindFirst) {
      if (!all && kind->second.startMs + kWindowMs > nowMs) return;
      if (kind->second.suppressed > 0) summarise(kind->second.category, kind->second.suppressed, kind->first.address);
      windows_.erase(kind);
      opened_.pop_front();
    } else if (address != addressWindows_.end()) {
      if (!all && address->second.startMs + kWindowMs > nowMs) return;
      if (address->second.suppressed > 0) summarise(address->second.category, address->second.suppressed, address->first);
      addressWindows_.erase(address);
      addressesOpened_.pop_front();
    } else {
      return;
    }
  }
}

void LineLimiter::summarise(LogCategory category, int64_t suppressed, uint32_t address) {
  report_.log(category, LogLevel::Warning, "%d similar lines from %s suppressed", shownCount(suppressed),
              dottedText(address).c_str());
}

void LineLimiter::summariseOverflow() {
  report_.log(overflowCategory_, LogLevel::Warning, "%d lines from further addresses suppressed",
              shownCount(overflowLines_));
  overflowLines_ = 0;
}
