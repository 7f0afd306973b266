// resolveIpv4 (socket_calls.h): getaddrinfo, which both platforms have.
#include "net/socket_calls.h"

#include "common/socket_address.h"

// An answer is copied out before the list is freed, and address stays untouched when false is
// returned.
bool resolveIpv4(const std::string& host, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool resolved = false;
  for (const addrinfo* entry = found; entry != nullptr && !resolved; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    resolved = true;
  }
  ::freeaddrinfo(found);
  return resolved;
}
