/*
 * Non-blocking socket loops, each capped at 64 calls so a fast peer cannot hold the calling
 * thread.
 */
#include "flood_traffic.h"

#include <sys/socket.h>

#include <cerrno>

uint64_t sendWhatFits(int fd, const Bytes& frame, size_t& offset) {
  uint64_t sent = 0;
  for (int round = 0; round < 64; ++round) {
    const ssize_t n = ::send(fd, frame.data() + offset, frame.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<uint64_t>(n);
    // A partial send resumes mid-frame: of 4096 bytes, 4000 sent leaves 4000, and 96 more wrap it
    // to 0.
    offset = (offset + static_cast<size_t>(n)) % frame.size();
  }
  return sent;
}

int64_t readAvailable(int fd) {
  int64_t total = 0;
  uint8_t chunk[65536];
  for (int round = 0; round < 64; ++round) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      total += n;
      continue;
    }
    // An end or error outranks bytes already counted in total.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    break;
  }
  return total;
}
