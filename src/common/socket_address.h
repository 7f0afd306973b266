// The IPv4 address types of the socket interface (sockaddr_in, in_addr,
// htons and friends) and the name look-up (getaddrinfo), from the headers
// the platform keeps them in: the one header the shared code includes for
// them.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif
