/*
 * Binds and listens on a wildcard TCP socket and holds it for the object's life, so the port stays
 * taken.
 */
#include "support/occupied_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

OccupiedPort::OccupiedPort() {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 1) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  // Still 0 after an early return above; the kernel's pick comes in network byte order.
  port_ = ntohs(address.sin_port);
}

OccupiedPort::~OccupiedPort() {
  if (socket_ >= 0) ::close(socket_);
}
