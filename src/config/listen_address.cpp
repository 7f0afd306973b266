// Reading and writing listen addresses.
#include "config/listen_address.h"

#include <arpa/inet.h>

#include <charconv>

sockaddr_in ListenAddress::socketAddress() const {
  sockaddr_in socket{};
  socket.sin_family = AF_INET;
  socket.sin_addr.s_addr = address;
  socket.sin_port = htons(port);
  return socket;
}

bool parseListenAddress(const std::string& text, ListenAddress& address) {
  const size_t colon = text.rfind(':');
  const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
  if (portText.empty() || portText.front() < '0' || portText.front() > '9') return false;
  unsigned port = 0;
  const char* last = portText.data() + portText.size();
  const auto [stop, error] = std::from_chars(portText.data(), last, port);
  if (error != std::errc{} || stop != last || port > 65535) return false;
  in_addr parsed{};
  parsed.s_addr = htonl(INADDR_LOOPBACK);
  if (colon != std::string::npos && ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &parsed) != 1) return false;
  address.address = parsed.s_addr;
  address.port = static_cast<uint16_t>(port);
  return true;
}

std::string listenAddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}
