// The source addresses of the clients. The lobby admits one connection per
// IPv4 address, so every client binds its own address in 127.0.0.0/8 (all
// of it is local on Linux) before it connects.
//
// Client i binds the i-th address after the first one, counting only
// addresses whose last octet is 1 to 254: after 127.1.0.254 comes 127.1.1.1.
// Addresses are in host byte order here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lobby_bench {

// Addresses with these last octets are skipped: network and broadcast
// addresses of a /24, which some tools treat specially.
inline constexpr uint32_t kAddressesPerBlock = 254;

// Reads a.b.c.d inside 127.0.0.0/8 whose last octet is 1 to 254.
bool parseFirstAddress(std::string_view text, uint32_t& address, std::string& problem);

// The address of client index; O(1).
uint32_t clientAddress(uint32_t first, uint32_t index);

// Whether count clients from first all stay inside 127.0.0.0/8.
bool addressesFit(uint32_t first, uint32_t count);

// Dotted text of a host-order address: "127.1.0.5".
std::string addressText(uint32_t address);
// The name a client gives itself: "b" and its address, "b127.1.0.5". Unique
// per address, so runs from other first addresses never collide.
std::string clientName(uint32_t address);

}  // namespace lobby_bench
