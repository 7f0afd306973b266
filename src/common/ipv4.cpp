/*
 * Turns socket addresses into ids and ids into dotted text.
 */
#include "common/ipv4.h"

#include <cstring>

uint32_t ipv4Id(const sockaddr_in& address) {
  uint8_t octets[4];
  std::memcpy(octets, &address.sin_addr.s_addr, 4);
  return uint32_t{octets[0]} | uint32_t{octets[1]} << 8 | uint32_t{octets[2]} << 16 |
         uint32_t{octets[3]} << 24;
}

std::string dottedText(uint32_t id) {
  return std::to_string(id & 0xff) + "." + std::to_string((id >> 8) & 0xff) + "." +
         std::to_string((id >> 16) & 0xff) + "." + std::to_string(id >> 24);
}
