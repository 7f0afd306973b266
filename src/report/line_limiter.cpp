// LineLimiter: the windows per (address, kind), their sweep and summaries.
#include "report/line_limiter.h"

#include <climits>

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
  // Windows over by now end first, so a key found below is in its window.
  sweep(nowMs);
  bool write = true;
  if (linesPerWindow_ > 0) {
    const Key key{address, format};
    auto found = windows_.find(key);
    if (found == windows_.end() && windows_.size() < kMaxTrackedKeys) {
      found = windows_.emplace(key, Window{nowMs, 0, 0, category}).first;
      opened_.push_back(key);
    }
    if (found == windows_.end()) {
      if (overflowLines_ == 0) {
        overflowStartMs_ = nowMs;
        overflowCategory_ = category;
      }
      ++overflowLines_;
      write = false;
    } else if (found->second.written < linesPerWindow_) {
      ++found->second.written;
    } else {
      ++found->second.suppressed;
      write = false;
    }
  }
  if (write) {
    report_.logMessageV(category, level, format, arguments);
  } else {
    ++suppressedTotal_;
  }
  return write;
}

void LineLimiter::sweep(int64_t nowMs) {
  while (!opened_.empty()) {
    const auto found = windows_.find(opened_.front());
    if (found != windows_.end()) {
      if (found->second.startMs + kWindowMs > nowMs) break;
      if (found->second.suppressed > 0) summarise(found->second, found->first.address);
      windows_.erase(found);
    }
    opened_.pop_front();
  }
  if (overflowOver(nowMs)) summariseOverflow();
}

void LineLimiter::flush() {
  for (const Key& key : opened_) {
    const auto found = windows_.find(key);
    if (found != windows_.end() && found->second.suppressed > 0) summarise(found->second, key.address);
  }
  windows_.clear();
  opened_.clear();
  if (overflowLines_ > 0) summariseOverflow();
}

void LineLimiter::summarise(const Window& window, uint32_t address) {
  report_.log(window.category, LogLevel::Warning, "%d similar lines from %s suppressed", shownCount(window.suppressed),
              dottedText(address).c_str());
}

void LineLimiter::summariseOverflow() {
  report_.log(overflowCategory_, LogLevel::Warning, "%d lines from further addresses suppressed",
              shownCount(overflowLines_));
  overflowLines_ = 0;
}
