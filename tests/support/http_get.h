// httpGet: one blocking HTTP/1.0 GET over loopback for the tests of the
// metrics endpoint and of the Prometheus server they start: status line,
// headers and body, read until the server closes. Bounded by timeoutMs.
#pragma once

#include <cstdint>
#include <string>

struct HttpReply {
  // 0 when nothing or no status line came.
  int status = 0;
  std::string headers;
  std::string body;
};

HttpReply httpGet(uint16_t port, const std::string& target, const std::string& method = "GET", int timeoutMs = 5000);
