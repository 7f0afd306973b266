// Little-endian encoding of the integers that travel in frames.
//
// Every multi-byte field of the lobby protocol is least-significant byte
// first, whatever the host's byte order. The readers follow ByteBuffer's
// rule for short payloads: a field for which fewer bytes are left takes
// those bytes as its low-order bytes and keeps the rest of its old value,
// so callers zero their fields before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/byte_buffer.h"

template <typename T>
inline void encodeLittleEndian(T value, uint8_t* out) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  auto bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<uint8_t>(bits & 0xffu);
    if constexpr (sizeof(T) > 1) bits = static_cast<U>(bits >> 8);
  }
}

template <typename T>
inline T decodeLittleEndian(const uint8_t* in) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  for (size_t i = sizeof(T); i-- > 0;) {
    if constexpr (sizeof(T) > 1) bits = static_cast<U>(bits << 8);
    bits = static_cast<U>(bits | in[i]);
  }
  return static_cast<T>(bits);
}

template <typename T>
inline void appendLittleEndian(ByteBuffer& buffer, T value) {
  uint8_t bytes[sizeof(T)];
  encodeLittleEndian(value, bytes);
  buffer.append(bytes, sizeof(T));
}

// readLittleEndian() without the buffer's busy flag.
// REQUIRES: no other thread uses buffer (see ByteBuffer::readUnshared()).
template <typename T>
inline size_t readLittleEndianUnshared(ByteBuffer& buffer, T& field) {
  uint8_t bytes[sizeof(T)];
  encodeLittleEndian(field, bytes);
  const size_t n = buffer.readUnshared(bytes, sizeof(T));
  field = decodeLittleEndian<T>(bytes);
  return n;
}

// Reads sizeof(T) bytes, or what is left, into field; returns the count read.
template <typename T>
inline size_t readLittleEndian(ByteBuffer& buffer, T& field) {
  BusyGuard guard(buffer.busy());
  return readLittleEndianUnshared(buffer, field);
}
