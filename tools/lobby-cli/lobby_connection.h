// LobbyConnection: lobby-cli's TCP connection to the server, from a chosen
// local address when one is given (the server admits one connection per
// IPv4 address, so several clients on one machine each bind their own).
//
// The object owns the socket and closes it when it goes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lobby-cli/hex_bytes.h"

namespace lobby_cli {

class LobbyConnection {
 public:
  // A host that does not answer at all is given up after this long, so a
  // script never hangs on a dead address.
  static constexpr int kConnectTimeoutMs = 5000;

  LobbyConnection() = default;
  ~LobbyConnection() { close(); }
  LobbyConnection(const LobbyConnection&) = delete;
  LobbyConnection& operator=(const LobbyConnection&) = delete;

  // Connects to host:port (IPv4), binding bindAddress first when it is not
  // empty. On false, error is one line: "cannot connect to HOST:PORT:
  // reason" or "cannot bind to ADDR: reason".
  bool open(const std::string& host, uint16_t port, const std::string& bindAddress, std::string& error);

  // Sends every byte; false with the reason when the connection is gone.
  bool sendAll(std::span<const uint8_t> bytes, std::string& reason);

  enum class ReadResult { Data, Nothing, Closed };
  // Appends the bytes that are there now, without waiting. Closed when the
  // server has closed the connection (reason: why, as far as it is known).
  ReadResult readAvailable(Bytes& bytes, std::string& reason);

  // Waits up to waitMs for bytes (or the close) to read; false when none
  // came, or the wait was interrupted.
  bool waitReadable(int waitMs) const;

  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace lobby_cli
