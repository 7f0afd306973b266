// Loopback clients for the network tests: a TCP connection to 127.0.0.1
// from a source address of its own, 127.0.0.octet, since the server admits
// one connection per address.
#pragma once

#include <cstdint>

// A blocking socket connected to port from 127.0.0.octet, or -1 (errno
// says why). receiveBufferBytes > 0 shrinks its receive buffer, and with it
// the TCP window, to make a slow reader. The caller closes it.
int connectLoopbackClient(int octet, uint16_t port, int receiveBufferBytes = 0);
