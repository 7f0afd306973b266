#include "net/http_answer.h"

#include <algorithm>

#include "common/format_text.h"

namespace {

// A status line starts so ('#' a digit), then a space or its line end.
constexpr std::string_view kStatusShape = "HTTP/#.# ###";
constexpr size_t kStatusCodeAt = 9;

enum class Match { No, Yes, Maybe };

bool fitsShape(char byte, char shape) {
  return shape == '#' ? byte >= '0' && byte <= '9' : byte == shape;
}

// Whether bytes start with a status line; Maybe while too few have come and
// the stream goes on.
Match startsWithStatusLine(std::string_view bytes, bool ended) {
  const size_t known = std::min(bytes.size(), kStatusShape.size());
  for (size_t i = 0; i < known; ++i) {
    if (!fitsShape(bytes[i], kStatusShape[i])) return Match::No;
  }
  if (bytes.size() < kStatusShape.size()) return ended ? Match::No : Match::Maybe;
  if (bytes.size() == kStatusShape.size()) return ended ? Match::Yes : Match::Maybe;
  const char next = bytes[kStatusShape.size()];
  return next == ' ' || next == '\r' || next == '\n' ? Match::Yes : Match::No;
}

// The offset just past the empty line that ends the head ("\n\n" or
// "\n\r\n"), searched from from on; npos when it has not come yet.
size_t headEnd(std::string_view held, size_t from) {
  for (size_t at = held.find('\n', from); at != std::string_view::npos; at = held.find('\n', at + 1)) {
    if (at + 1 < held.size() && held[at + 1] == '\n') return at + 2;
    if (at + 2 < held.size() && held[at + 1] == '\r' && held[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

}  // namespace

void HttpAnswer::take(std::string_view bytes) {
  if (shape_ == Shape::Undecided || shape_ == Shape::InHead) {
    const size_t taken = std::min(bytes.size(), kHeaderBlockMaxBytes - held_.size());
    held_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    judgeHeld(false);
  }
  if (shape_ == Shape::Bare || shape_ == Shape::Headed) keep(bytes);
}

void HttpAnswer::finish() { judgeHeld(true); }

bool HttpAnswer::refused() const {
  return shape_ == Shape::Overlong || (shape_ == Shape::Headed && (status_ < 200 || status_ > 299));
}

void HttpAnswer::keep(std::string_view bytes) {
  const size_t kept = std::min(bytes.size(), documentMaxBytes_ - document_.size());
  document_.append(bytes.substr(0, kept));
  if (kept < bytes.size()) cut_ = true;
}

void HttpAnswer::judgeHeld(bool ended) {
  if (shape_ == Shape::Undecided) {
    switch (startsWithStatusLine(held_, ended)) {
      case Match::Maybe:
        return;
      case Match::No:
        shape_ = Shape::Bare;
        keep(held_);
        held_.clear();
        return;
      case Match::Yes:
        shape_ = Shape::InHead;
        break;
    }
  }
  if (shape_ != Shape::InHead) return;
  // The last two bytes scanned may begin the empty line.
  const size_t end = headEnd(held_, scannedTo_ < 2 ? 0 : scannedTo_ - 2);
  scannedTo_ = held_.size();
  if (end != std::string_view::npos) {
    endHead(end);
  } else if (ended) {
    endHead(held_.size());
  } else if (held_.size() == kHeaderBlockMaxBytes) {
    shape_ = Shape::Overlong;
    held_.clear();
  }
}

void HttpAnswer::endHead(size_t end) {
  const std::string_view held(held_);
  statusLine_ = held.substr(0, held.find('\n'));
  if (!statusLine_.empty() && statusLine_.back() == '\r') statusLine_.pop_back();
  status_ = 0;
  for (size_t i = kStatusCodeAt; i < kStatusCodeAt + 3; ++i) status_ = status_ * 10 + (statusLine_[i] - '0');
  shape_ = Shape::Headed;
  keep(held.substr(end));
  held_.clear();
}

std::string shownLine(std::string_view line) {
  std::string shown;
  for (const char& byte : line) {
    const std::string piece = escapeControlBytes(std::string_view(&byte, 1));
    if (shown.size() + piece.size() > kShownLineMaxChars) break;
    shown += piece;
  }
  return shown;
}
