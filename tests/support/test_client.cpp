/*
 * Builds length-prefixed frames, sends them over a TCP socket and cuts the incoming byte stream
 * back into frames. Received bytes go through fill into pending_, and cut takes one frame at a
 * time off its front, so a frame may arrive in pieces or several may arrive together. connect must
 * succeed before any transfer and starts with an empty buffer; close leaves the buffer alone, so
 * complete frames already received can still be taken. framesIn cuts a block of bytes the same way
 * without a connection.
 */
#include "support/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Shifts give the same byte order on any host: the 16-bit value 0x0102 becomes 02 01.
template <typename T>
void appendLittle(Bytes& bytes, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xff));
}

}  // namespace

Payload& Payload::u8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}
Payload& Payload::u16(uint16_t value) {
  appendLittle(bytes_, value);
  return *this;
}
Payload& Payload::i32(int32_t value) {
  // The cast keeps the two's complement bits, so -2 goes out as fe ff ff ff.
  appendLittle(bytes_, static_cast<uint32_t>(value));
  return *this;
}
Payload& Payload::u32(uint32_t value) {
  appendLittle(bytes_, value);
  return *this;
}
Payload& Payload::str(const std::string& text) {
  // The length byte holds the size modulo 256 and the text is cut to that same count, so the two
  // agree: 300 characters give the byte 44 and 44 characters.
  bytes_.push_back(static_cast<uint8_t>(text.size()));
  return raw(text.substr(0, text.size() % 256));
}
Payload& Payload::raw(const std::string& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}
Payload& Payload::raw(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes frameBytes(uint8_t type, std::span<const uint8_t> payload) {
  Bytes frame;
  // The length counts itself and the type byte as well: type 5 without payload is 03 00 05.
  appendLittle(frame, static_cast<uint16_t>(payload.size() + 3));
  frame.push_back(type);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes textBytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string hexText(std::span<const uint8_t> bytes) {
  std::string text;
  // Room for two digits, the space and the terminating zero.
  char digits[4];
  for (const uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x ", byte);
    text += digits;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

TestClient::TestClient(std::string localAddress) : localAddress_(std::move(localAddress)) {}

TestClient::~TestClient() { close(); }

uint32_t TestClient::id() const {
  in_addr address{};
  ::inet_pton(AF_INET, localAddress_.c_str(), &address);
  const auto* octets = reinterpret_cast<const uint8_t*>(&address.s_addr);
  return uint32_t{octets[0]} | uint32_t{octets[1]} << 8 | uint32_t{octets[2]} << 16 |
         uint32_t{octets[3]} << 24;
}

bool TestClient::connect(uint16_t port, const std::string& serverAddress) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, localAddress_.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, serverAddress.c_str(), &remote.sin_addr);
  // The local port is left at 0, so bind fixes only the source address and the kernel picks the
  // port.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close();
    return false;
  }
  peerClosed_ = false;
  pending_.clear();
  return true;
}

bool TestClient::send(std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail instead of raising SIGPIPE, which
    // would end the test program. One call may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool TestClient::sendFrame(uint8_t type, std::span<const uint8_t> payload) {
  return send(frameBytes(type, payload));
}

bool TestClient::fill(int timeoutMs) {
  if (fd_ < 0 || peerClosed_) return false;
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, timeoutMs) <= 0) return false;
  uint8_t chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // 0 is an orderly close and a negative value an error such as a reset; both count as closed.
  if (n <= 0) {
    peerClosed_ = true;
    return false;
  }
  pending_.insert(pending_.end(), chunk, chunk + n);
  return true;
}

std::optional<ReceivedFrame> TestClient::cut() {
  if (pending_.size() < 3) return std::nullopt;
  const size_t length = pending_[0] | size_t{pending_[1]} << 8;
  // With 05 00 07 aa bb 04 pending, the length is 5: type 7 and payload aa bb are cut, and 04
  // stays as the start of the next frame.
  if (length < 3 || pending_.size() < length) return std::nullopt;
  ReceivedFrame frame;
  frame.type = pending_[2];
  frame.payload.assign(pending_.begin() + 3, pending_.begin() + static_cast<std::ptrdiff_t>(length));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
  return frame;
}

std::optional<ReceivedFrame> TestClient::receiveFrame(int timeoutMs) {
  const auto start = Clock::now();
  for (;;) {
    if (auto frame = cut()) return frame;
    const int64_t left = timeoutMs - msSince(start);
    if (left <= 0) return std::nullopt;
    // fill also returns false on a time-out, which the check of left settles in the next round;
    // only a closed peer ends the wait early.
    if (!fill(static_cast<int>(left)) && peerClosed_) return cut();
  }
}

// The quiet time starts anew after each frame, so the whole call can last far longer than quietMs.
std::vector<ReceivedFrame> TestClient::receiveAll(int quietMs) {
  std::vector<ReceivedFrame> frames;
  while (auto frame = receiveFrame(quietMs)) frames.push_back(std::move(*frame));
  return frames;
}

bool TestClient::waitClosed(int timeoutMs) {
  const auto start = Clock::now();
  while (!peerClosed_) {
    const int64_t left = timeoutMs - msSince(start);
    if (left <= 0 || fd_ < 0) return false;
    fill(static_cast<int>(left));
  }
  return true;
}

void TestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestClient::reset() {
  if (fd_ < 0) return;
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close();
}

std::vector<ReceivedFrame> framesIn(std::span<const uint8_t> bytes) {
  std::vector<ReceivedFrame> frames;
  size_t at = 0;
  // at grows only by lengths checked against the rest, so it never passes the end and the unsigned
  // subtraction cannot wrap.
  while (bytes.size() - at >= 3) {
    const size_t length = bytes[at] | size_t{bytes[at + 1]} << 8;
    if (length < 3 || bytes.size() - at < length) break;
    ReceivedFrame frame;
    frame.type = bytes[at + 2];
    frame.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 3),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    frames.push_back(std::move(frame));
    at += length;
  }
  return frames;
}
