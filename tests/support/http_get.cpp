// A loopback HTTP client of a few lines.
#include "support/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

// A reply whose status is still 0 stands for each failure: no socket, no connection, or an answer
// without a full header block or a readable status line.
HttpReply httpGet(uint16_t port, const std::string& target, const std::string& method, int timeoutMs) {
  HttpReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // HTTP/1.0 lets the end of the connection mark the end of the body, so no Content-Length is
  // looked at.
  const std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string text;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[16384];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      // Waiting in slices of 50 ms brings the loop back to the deadline check even when the server
      // stays silent.
      if (::poll(&readable, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const size_t end = text.find("\r\n\r\n");
  // In "HTTP/1.1 200 OK" the %*s skips "1.1" and %d stores 200.
  if (end == std::string::npos || std::sscanf(text.c_str(), "HTTP/%*s %d", &reply.status) != 1) return reply;
  reply.headers = text.substr(0, end);
  reply.body = text.substr(end + 4);
  return reply;
}
