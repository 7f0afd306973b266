// LobbyCounters: what the lobby has done since it started, for the
// operator's status and the metrics, beside the network's NetCounters.
// Totals that only grow, written on the server thread alone.
#pragma once

#include <array>
#include <cstdint>

struct LobbyCounters {
  // Frames cut from clients' input and dispatched, by their type byte
  // (unknown types included, under their own byte).
  std::array<uint64_t, 256> framesByType{};
  // Times a sender's next frame was held back because its flood budget
  // could not pay for it.
  uint64_t floodHolds = 0;
  // Master-list registrations tried (the first one and every renewal or
  // retry) and those that failed.
  uint64_t registrationAttempts = 0;
  uint64_t registrationFailures = 0;

  uint64_t framesReceived() const {
    uint64_t total = 0;
    for (const uint64_t count : framesByType) total += count;
    return total;
  }
};
