// User and game ids, and their dotted text.
//
// A user id is the IPv4 address of the user's connection, its four octets
// held in one 32-bit integer with the first octet in the low byte (the
// address as the socket layer stores it, read on a little-endian host). So
// ids sort by their last octet first, and on the wire, little-endian, the
// octets go out in order: a.b.c.d is sent as a, b, c, d.
#pragma once

#include "common/socket_address.h"

#include <cstdint>
#include <string>

// The id of the peer whose address this is.
uint32_t ipv4Id(const sockaddr_in& address);
// The dotted-decimal text of an id: "10.0.0.5".
std::string dottedText(uint32_t id);
inline std::string dottedText(const sockaddr_in& address) { return dottedText(ipv4Id(address)); }
// The /24 block of an id: its first three octets (the low 24 bits), the
// fourth zero. Clients of one block are one subnet, usually one provider's
// customers or one site.
inline uint32_t ipv4Block24(uint32_t id) { return id & 0x00ffffffu; }
