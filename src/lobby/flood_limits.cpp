// The lobby's flood limits in the main loop: each frame is charged to its
// sender's budget before it is cut, a connection whose sender is over
// budget waits without being walked, and the pass wait ends when the
// earliest held frame may go.
#include "common/format_text.h"
#include "games/game.h"
#include "lobby/frame_cutter.h"
#include "lobby/server_manager.h"
#include "report/report_manager.h"

bool ServerManager::admitNextFrame(const User& user, int socket, const ByteBuffer& input, int64_t now) {
  size_t size = 0;
  uint8_t type = 0;
  // Incomplete and corrupt frames are the cutter's to report.
  if (!peekFrame(input, size, type)) return true;
  if (holdForOutputTotal(socket, size)) return false;
  const FrameCost cost = frameCost(type, static_cast<int64_t>(size), user.currentGame == kGeneralChatId);
  switch (floodGate_.admit(user.id, socket, cost, now)) {
    case FloodGate::Verdict::Pass:
      return true;
    case FloodGate::Verdict::HeldAndWarn:
      ++counters_.floodHolds;
      logMessage(LogCategory::Server, LogLevel::Warning, "User %s is sending too fast; its frames are held back",
                 escapeControlBytes(user.name).c_str());
      return false;
    case FloodGate::Verdict::Held:
      ++counters_.floodHolds;
      return false;
  }
  return false;
}

void ServerManager::wakeHeldSockets(int64_t now) {
  floodGate_.takeDue(now, dueHeld_);
  for (const int socket : dueHeld_) net_.markActive(socket);
}

int ServerManager::passWait(bool framesPending) const {
  if (framesPending) return 0;
  const std::optional<int64_t> dueMs = floodGate_.nextDueMs();
  if (!dueMs) return kPassWait;
  // The wait counts 100 µs units.
  constexpr int64_t kWaitUnitsPerMs = 10;
  const int64_t untilDueMs = *dueMs - timer.elapsed();
  if (untilDueMs <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(untilDueMs * kWaitUnitsPerMs, kPassWait));
}
