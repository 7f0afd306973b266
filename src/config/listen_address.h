// ListenAddress: an IPv4 address and port an extra listener of the server
// binds (the metrics endpoint), read from a setting as "ADDRESS:PORT" or
// "PORT".
#pragma once

#include "common/socket_address.h"

#include <cstdint>
#include <string>

struct ListenAddress {
  // Network byte order, as sockaddr_in holds it.
  uint32_t address = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;

  sockaddr_in socketAddress() const;
};

// "ADDRESS:PORT" with a dotted IPv4 address, or "PORT" alone, which means
// 127.0.0.1 (an endpoint nobody asked to open to the network stays on the
// host). Port 0 asks the system for a free one. False for anything else
// (a name, a port above 65535, blanks, signs), leaving address unchanged.
bool parseListenAddress(const std::string& text, ListenAddress& address);
// "127.0.0.1:9464".
std::string listenAddressText(const sockaddr_in& address);
