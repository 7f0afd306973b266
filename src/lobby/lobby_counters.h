// LobbyCounters: what the lobby has done since it started, for the
// operator's status and the metrics, beside the network's NetCounters.
// Totals that only grow, written on the server thread alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The budgets that can hold a sender's frame back (its input waits, nothing
// is dropped). The metrics name each by budgetName().
enum class Budget : uint8_t {
  Frames,       // one connection's frames (FramesPerSecond)
  UserBytes,    // bytes one user makes the server deliver to others
  LobbyChat,    // chat lines and name changes that reach General_chat
  Game,         // everything relayed into one game together
  LobbyTotal,   // everything relayed into General_chat together
  LobbyBlock,   // what one /24 block relays into General_chat (INET mode)
  OutputTotal,  // all queued output together (OutputTotalMiB)
  Count
};
inline constexpr size_t kBudgetCount = static_cast<size_t>(Budget::Count);

// The label of budget in the metrics ("frames", "user_bytes", ...).
const char* budgetName(Budget budget);

// Frames a budget held back, and their bytes; each hold counts once, so a
// frame that waits through several holds counts several times.
struct HeldBack {
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

struct LobbyCounters {
  // Frames cut from clients' input and dispatched, by their type byte
  // (unknown types included, under their own byte).
  std::array<uint64_t, 256> framesByType{};
  // Times a sender's next frame was held back because its flood budget
  // could not pay for it.
  uint64_t floodHolds = 0;
  // The same holds by the budget that could not pay.
  std::array<HeldBack, kBudgetCount> heldBack{};
  void noteHeld(Budget budget, uint64_t bytes) {
    HeldBack& held = heldBack[static_cast<size_t>(budget)];
    ++held.frames;
    held.bytes += bytes;
  }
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
