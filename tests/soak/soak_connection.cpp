/*
 * Moves bytes between a non-blocking socket and two buffers, and cuts the received bytes into
 * frames. open() starts the connect, and handle() then finishes it, writes what is queued and
 * reads once per call. Each buffer has an offset marking the part already used, so that bytes need
 * not be shifted after each transfer or frame. Losing the peer leads to the Ended state, while a
 * close from this side gives Closed. Received frames can still be taken after the end.
 */
#include "soak/soak_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

uint32_t addressId(const std::string& dotted) {
  in_addr address{};
  ::inet_pton(AF_INET, dotted.c_str(), &address);
  const auto* octets = reinterpret_cast<const uint8_t*>(&address.s_addr);
  return uint32_t{octets[0]} | uint32_t{octets[1]} << 8 | uint32_t{octets[2]} << 16 | uint32_t{octets[3]} << 24;
}

SoakConnection::SoakConnection(std::string localAddress)
    : localAddress_(std::move(localAddress)), id_(addressId(localAddress_)) {}

SoakConnection::~SoakConnection() { close(); }

bool SoakConnection::open(uint16_t port, int receiveBufferBytes) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (receiveBufferBytes > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, localAddress_.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  // The port is left at 0, so the kernel picks one; only the source address is fixed.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close();
    return false;
  }
  // Leftovers of an earlier connection would otherwise be joined to the new stream and break its
  // framing. Reading is switched on again too, so a slow reader must call setReading(false) after
  // open().
  outgoing_.clear();
  sent_ = 0;
  incoming_.clear();
  consumed_ = 0;
  reading_ = true;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    state_ = State::Open;
  } else if (errno == EINPROGRESS) {
    state_ = State::Connecting;
  } else {
    // A connect that fails at once still returns true; the failure shows in the Ended state.
    end();
  }
  return true;
}

void SoakConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // An ended connection stays Ended, so a later close does not hide that the server ended it.
  if (state_ != State::Ended) state_ = State::Closed;
}

void SoakConnection::reset() {
  if (fd_ >= 0) {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  close();
  state_ = State::Closed;
}

void SoakConnection::end() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = State::Ended;
}

void SoakConnection::queue(std::span<const uint8_t> bytes) {
  if (state_ != State::Open && state_ != State::Connecting) return;
  outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
}

short SoakConnection::pollEvents() const {
  if (fd_ < 0) return 0;
  // A non-blocking connect reports its completion, good or bad, as writability.
  if (state_ == State::Connecting) return POLLOUT;
  short events = 0;
  if (reading_) events |= POLLIN;
  if (queuedBytes() > 0) events |= POLLOUT;
  return events;
}

bool SoakConnection::handle(short revents) {
  if (fd_ < 0 || revents == 0) return false;
  if (state_ == State::Connecting) {
    finishConnect();
    return ended();
  }
  // poll() reports these two even when they were not asked for. The send or receive below then
  // finds the actual error, and data that arrived before a hangup is still read.
  const bool trouble = (revents & (POLLERR | POLLHUP)) != 0;
  if ((revents & POLLOUT) != 0 || (trouble && queuedBytes() > 0)) writeSome();
  if (ended()) return true;
  if (reading_ && ((revents & POLLIN) != 0 || trouble)) {
    if (!readSome()) return true;
  }
  return false;
}

void SoakConnection::finishConnect() {
  int error = 0;
  socklen_t size = sizeof error;
  // Writability alone does not mean success; SO_ERROR holds the outcome of the connect.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    end();
    return;
  }
  state_ = State::Open;
}

void SoakConnection::writeSome() {
  size_t burst = 0;
  while (queuedBytes() > 0 && burst < kWriteBurstBytes) {
    const size_t chunk = std::min(queuedBytes(), kWriteBurstBytes - burst);
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the whole test process.
    const ssize_t n = ::send(fd_, outgoing_.data() + sent_, chunk, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      end();
      return;
    }
    sent_ += static_cast<size_t>(n);
    burst += static_cast<size_t>(n);
    bytesSent_ += static_cast<uint64_t>(n);
  }
  if (sent_ == outgoing_.size()) {
    outgoing_.clear();
    // The sent part is erased only once it exceeds 256 KiB, because each erase shifts the rest of
    // the buffer.
    sent_ = 0;
  } else if (sent_ > kWriteBurstBytes) {
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(sent_));
    sent_ = 0;
  }
}

bool SoakConnection::readSome() {
  uint8_t chunk[kChunkBytes];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0) {
    compact();
    incoming_.insert(incoming_.end(), chunk, chunk + n);
    bytesReceived_ += static_cast<uint64_t>(n);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  // Reached when the peer closed (0 bytes) or on a real error.
  end();
  return false;
}

void SoakConnection::compact() {
  if (consumed_ == 0) return;
  incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  consumed_ = 0;
}

std::optional<ReceivedFrame> SoakConnection::nextFrame() {
  const size_t unread = pendingBytes();
  // A frame is a two-byte little-endian length that counts its own three header bytes, a type byte
  // and the payload. The bytes 04 00 07 01 make type 7 with the one-byte payload 01. An incomplete
  // frame stays in the buffer until more arrives.
  if (unread < 3) return std::nullopt;
  const uint8_t* at = incoming_.data() + consumed_;
  const size_t length = at[0] | size_t{at[1]} << 8;
  if (length < 3) {
    // Not a frame this server sends; skip the rest, it cannot be delimited.
    if (badFrames_++ == 0) badFrameStart_ = hexText({at, std::min<size_t>(unread, 16)});
    consumed_ = incoming_.size();
    return std::nullopt;
  }
  if (unread < length) return std::nullopt;
  ReceivedFrame frame;
  frame.type = at[2];
  frame.payload.assign(at + 3, at + length);
  consumed_ += length;
  return frame;
}
