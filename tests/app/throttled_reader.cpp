/*
 * Each read() turns the time since the start into a byte budget, takes at most that much from the
 * socket without waiting, and lets cutFrames() move whole frames out while an unfinished tail
 * stays for the next call.
 */
#include "throttled_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

ThrottledReader::ThrottledReader(TestClient& client, int64_t bytesPerSecond, Clock::time_point start)
    : client_(client), bytesPerSecond_(bytesPerSecond), start_(start) {}

void ThrottledReader::read(Clock::time_point now) {
  if (closed_) return;
  const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  // The budget is cumulative: at 1000 bytes per second, after 500 ms with 300 bytes read, 200 are
  // allowed. Time between calls is therefore caught up later.
  const int64_t allowed = bytesPerSecond_ * elapsedMs / 1000 - static_cast<int64_t>(bytesRead_);
  if (allowed <= 0) return;
  uint8_t chunk[16384];
  const size_t want = std::min(sizeof chunk, static_cast<size_t>(allowed));
  const ssize_t n = ::recv(client_.fd(), chunk, want, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    closed_ = true;
    return;
  }
  if (n < 0) return;
  bytesRead_ += static_cast<uint64_t>(n);
  pending_.insert(pending_.end(), chunk, chunk + n);
  cutFrames();
}

void ThrottledReader::cutFrames() {
  size_t at = 0;
  for (ReceivedFrame& frame : framesIn(pending_)) {
    // Header of 3 bytes plus payload, counted before the move below takes the payload away.
    at += 3 + frame.payload.size();
    frames_.push_back(std::move(frame));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}
