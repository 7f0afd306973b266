// The socket calls under LobbyConnection, one file per platform:
// lobby_connection_posix.cpp (errno) and lobby_connection_windows.cpp
// (Windows Sockets 2.2). Each reason is one line of the system's text.
#pragma once

#include <string>

#include "common/socket_address.h"

namespace lobby_cli {

// Starts the platform's sockets once per process; false with the reason.
bool startSocketCalls(std::string& reason);
// A blocking IPv4 stream socket, or -1 with the reason.
int newStreamSocket(std::string& reason);
// The system's text for a failed getaddrinfo()'s status.
std::string lookUpErrorText(int status);
bool bindLocal(int fd, const sockaddr_in& local, std::string& reason);
// connect() that gives up after timeoutMs; the socket stays blocking.
bool connectWithin(int fd, const sockaddr_in& address, int timeoutMs, std::string& reason);

}  // namespace lobby_cli
