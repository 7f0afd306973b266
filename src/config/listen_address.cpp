// Reading and writing listen addresses.
#include "config/listen_address.h"

#include "common/socket_address.h"

#include "common/ipv4.h"
#include "config/server_settings.h"

sockaddr_in ListenAddress::socketAddress() const {
  sockaddr_in socket{};
  socket.sin_family = AF_INET;
  // The address is already in network byte order and is copied as is; only the port needs htons.
  socket.sin_addr.s_addr = address;
  socket.sin_port = htons(port);
  return socket;
}

bool parseListenAddress(const std::string& text, ListenAddress& address) {
  const size_t colon = text.rfind(':');
  const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
  int64_t port = 0;
  // The range check has to come before the narrowing cast below, which would turn 65536 into port
  // 0.
  if (!readSettingValue(portText, port) || port > 65535) return false;
  in_addr parsed{};
  parsed.s_addr = htonl(INADDR_LOOPBACK);
  if (colon != std::string::npos && ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &parsed) != 1) return false;
  // Stored only once both parts have passed, so a refusal halfway leaves the caller's value alone.
  address.address = parsed.s_addr;
  address.port = static_cast<uint16_t>(port);
  return true;
}

std::string listenAddressText(const sockaddr_in& address) {
  return dottedText(address) + ":" + std::to_string(ntohs(address.sin_port));
}
