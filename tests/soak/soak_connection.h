// SoakConnection: one non-blocking loopback TCP connection of a soak client,
// from its own source address, driven by the soak's poll loop.
//
// The connection keeps what it has to send and what it has received; the
// loop asks for its poll events, hands it the ready events, and takes the
// whole frames it has received. It owns its descriptor. Every transfer in
// one call is bounded (kChunkBytes per read, kWriteBurstBytes per write), so
// one busy connection cannot starve the others of the loop.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/test_client.h"

class SoakConnection {
 public:
  enum class State {
    Closed,      // no descriptor
    Connecting,  // non-blocking connect under way
    Open,
    Ended,       // the server closed or reset it, or the connect failed
  };

  // One receive reads at most this much; one poll event reads once.
  static constexpr size_t kChunkBytes = 64 * 1024;
  // One poll event writes at most this much, to serve the other clients too.
  static constexpr size_t kWriteBurstBytes = 256 * 1024;

  explicit SoakConnection(std::string localAddress);
  ~SoakConnection();
  SoakConnection(const SoakConnection&) = delete;
  SoakConnection& operator=(const SoakConnection&) = delete;

  // Starts a connect to 127.0.0.1:port from the local address; a connection
  // still open is closed first. receiveBufferBytes > 0 fixes SO_RCVBUF
  // before the connect (no autotuning, so a reader that stops reading holds
  // little in its kernel). False when the socket could not be made.
  bool open(uint16_t port, int receiveBufferBytes = 0);
  // Normal close (FIN), or a reset (RST: SO_LINGER 0). Unsent bytes go.
  void close();
  void reset();

  // Bytes to send when the socket takes them.
  void queue(std::span<const uint8_t> bytes);
  size_t queuedBytes() const { return outgoing_.size() - sent_; }

  // While clear, the loop does not read (a slow reader).
  void setReading(bool reading) { reading_ = reading; }
  bool reading() const { return reading_; }

  // Poll interest: writing while connecting or bytes wait, reading while
  // reading is set. -1 descriptor when there is nothing to poll.
  int fd() const { return fd_; }
  short pollEvents() const;
  // Handles what poll reported. Returns true when the connection ended in
  // this call (connect refused, peer closed or reset, write failed).
  bool handle(short revents);

  // The next whole frame received, if any. A frame whose length field is
  // below 3 cannot come from this server: it is reported by badFrames().
  std::optional<ReceivedFrame> nextFrame();
  size_t pendingBytes() const { return incoming_.size() - consumed_; }

  State state() const { return state_; }
  bool isOpen() const { return state_ == State::Open; }
  bool ended() const { return state_ == State::Ended; }
  const std::string& address() const { return localAddress_; }
  // The user id the server gives this address: its octets in order, first
  // in the low byte.
  uint32_t id() const { return id_; }
  uint64_t bytesSent() const { return bytesSent_; }
  uint64_t bytesReceived() const { return bytesReceived_; }
  int badFrames() const { return badFrames_; }
  // The first bytes of the first such frame, as hex text.
  const std::string& badFrameStart() const { return badFrameStart_; }

 private:
  void finishConnect();
  void writeSome();
  bool readSome();
  void compact();
  void end();

  std::string localAddress_;
  uint32_t id_ = 0;
  int fd_ = -1;
  State state_ = State::Closed;
  bool reading_ = true;
  Bytes outgoing_;
  size_t sent_ = 0;
  Bytes incoming_;
  size_t consumed_ = 0;
  uint64_t bytesSent_ = 0;
  uint64_t bytesReceived_ = 0;
  int badFrames_ = 0;
  std::string badFrameStart_;
};

// The user id of a dotted IPv4 address.
uint32_t addressId(const std::string& dotted);
