// TestClient: a game client for tests, on a real loopback TCP connection
// from its own source address (the server admits one connection per IPv4
// address, so every client of a test binds a different 127.0.0.N).
//
// Payload builds the bytes of a payload field by field, little-endian, with
// short strings for texts. Every receive is bounded by a time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class Payload {
 public:
  Payload& u8(uint8_t value);
  Payload& u16(uint16_t value);
  Payload& i32(int32_t value);
  Payload& u32(uint32_t value);
  Payload& str(const std::string& text);  // a short string: length byte, bytes
  Payload& raw(const std::string& bytes);
  Payload& raw(std::span<const uint8_t> bytes);
  const Bytes& bytes() const { return bytes_; }
  operator const Bytes&() const { return bytes_; }

 private:
  Bytes bytes_;
};

// One whole frame: length (payload + 3) little-endian, type, payload.
Bytes frameBytes(uint8_t type, std::span<const uint8_t> payload = {});
Bytes textBytes(const std::string& text);
// "03 00 0a" style text of bytes, for failure messages.
std::string hexText(std::span<const uint8_t> bytes);

struct ReceivedFrame {
  uint8_t type = 0;
  Bytes payload;
  std::string text() const { return {payload.begin(), payload.end()}; }
};

// The complete frames at the start of bytes, cut as a client cuts them; a
// partial frame at the end is left out.
std::vector<ReceivedFrame> framesIn(std::span<const uint8_t> bytes);

class TestClient {
 public:
  // localAddress: the source address to bind, e.g. "127.0.0.2".
  explicit TestClient(std::string localAddress);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connect(uint16_t port, const std::string& serverAddress = "127.0.0.1");
  bool send(std::span<const uint8_t> bytes);
  bool sendFrame(uint8_t type, std::span<const uint8_t> payload = {});

  // The next whole frame, or nothing when none is complete in time.
  std::optional<ReceivedFrame> receiveFrame(int timeoutMs = 2000);
  // Every frame that arrives until none has come for quietMs.
  std::vector<ReceivedFrame> receiveAll(int quietMs = 300);
  // True when the server closed the connection in time (bytes before the
  // close are kept for receiveFrame).
  bool waitClosed(int timeoutMs = 3000);

  // Closes normally (FIN), or with a reset (RST: SO_LINGER 0).
  void close();
  void reset();

  int fd() const { return fd_; }
  // The user id the server gives this client: its address as an id.
  uint32_t id() const;
  const std::string& address() const { return localAddress_; }

 private:
  bool fill(int timeoutMs);
  std::optional<ReceivedFrame> cut();

  std::string localAddress_;
  int fd_ = -1;
  bool peerClosed_ = false;
  Bytes pending_;
};
