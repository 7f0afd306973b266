/*
 * Opens the TCP connection in a fixed order: drop an earlier socket, start the socket calls, look
 * the host up, create the socket, bind, connect. The platform-specific steps report failure
 * through a reason string, which open() turns into one error line. Once fd_ is set, a failing step
 * closes it again before returning.
 */
#include "lobby-cli/lobby_connection.h"

#include <cstring>

#include "lobby-cli/connection_calls.h"

namespace lobby_cli {
namespace {

// The first IPv4 address of host, with port.
bool resolveHost(const std::string& host, uint16_t port, sockaddr_in& address, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    reason = lookUpErrorText(status);
    return false;
  }
  // The AF_INET hint makes the first result a sockaddr_in, so this size fits. No service was
  // looked up, hence the port is filled in separately, in network byte order.
  std::memcpy(&address, found->ai_addr, sizeof address);
  address.sin_port = htons(port);
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

bool LobbyConnection::open(const std::string& host, uint16_t port, const std::string& bindAddress,
                           std::string& error) {
  close();
  const std::string target = "cannot connect to " + host + ":" + std::to_string(port) + ": ";
  sockaddr_in remote{};
  std::string reason;
  // The order matters: the look-up may need started socket calls. A failure here leaves fd_
  // negative, so there is nothing to close.
  if (!startSocketCalls(reason) || !resolveHost(host, port, remote, reason) ||
      (fd_ = newStreamSocket(reason)) < 0) {
    error = target + reason;
    return false;
  }
  if (!bindAddress.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, bindAddress.c_str(), &local.sin_addr) != 1) {
      error = "cannot bind to " + bindAddress + ": not an IPv4 address";
      close();
      return false;
    }
    // Has to come before the connect, which would otherwise pick the source address itself. The
    // port stays 0, so the system chooses a free one.
    if (!bindLocal(fd_, local, reason)) {
      error = "cannot bind to " + bindAddress + ": " + reason;
      close();
      return false;
    }
  }
  if (!connectWithin(fd_, remote, kConnectTimeoutMs, reason)) {
    error = target + reason;
    close();
    return false;
  }
  return true;
}

}  // namespace lobby_cli
