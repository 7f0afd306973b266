/*
 * Maps a client number to its loopback source address and writes addresses as text. clientAddress
 * and addressesFit both use addressAt, so the range check and the address bound follow the same
 * rule.
 */
#include "lobby-bench/client_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/ipv4.h"

namespace lobby_bench {
namespace {

constexpr uint32_t kLoopbackNet = 127u << 24;
constexpr uint32_t kLoopbackMask = 0xff000000u;

// Wide, so that a run past the end of the address space shows as such.
uint64_t addressAt(uint32_t first, uint32_t index) {
  const uint64_t position = (first & 0xffu) - 1 + static_cast<uint64_t>(index);
  return (first & ~0xffu) + position / kAddressesPerBlock * 256 + position % kAddressesPerBlock + 1;
}

}  // namespace

bool parseFirstAddress(std::string_view text, uint32_t& address, std::string& problem) {
  const std::string copy(text);
  in_addr parsed{};
  if (::inet_pton(AF_INET, copy.c_str(), &parsed) != 1) {
    problem = "--first-address " + copy + " is not an IPv4 address";
    return false;
  }
  const uint32_t host = ntohl(parsed.s_addr);
  const uint32_t lastOctet = host & 0xffu;
  if ((host & kLoopbackMask) != kLoopbackNet || lastOctet == 0 || lastOctet == 255) {
    problem = "--first-address must be in 127.0.0.0/8 and end in 1 to 254";
    return false;
  }
  address = host;
  return true;
}

uint32_t clientAddress(uint32_t first, uint32_t index) { return static_cast<uint32_t>(addressAt(first, index)); }

bool addressesFit(uint32_t first, uint32_t count) {
  // Addresses rise with the index, so the last one speaks for all. The test for 0 keeps count - 1
  // from wrapping.
  return count == 0 || (addressAt(first, count - 1) & ~uint64_t{0xffffff}) == kLoopbackNet;
}

std::string addressText(uint32_t address) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = htonl(address);
  return dottedText(socketAddress);
}

std::string clientName(uint32_t address) {
  std::string name = "b";
  name += addressText(address);
  return name;
}

}  // namespace lobby_bench
