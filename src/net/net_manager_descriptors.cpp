// The network manager at the open-file limit: a connection limit that
// more descriptors than the process may open would need is lowered at
// start, and an accept that finds no descriptor pauses accepting for a
// while (a timer of the loop ends the pause) instead of being retried at
// once, pass after pass.
#include <algorithm>

#include "net/net_manager.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

void NetManager::fitConnectionLimitToDescriptors() {
  const long openFiles = openFileLimit();
  if (openFiles < 0) return;
  // Every connection, the listener's included, holds one descriptor.
  const long fitting = std::max<long>(openFiles - kReservedDescriptors, kMinConnections);
  if (maxConnections_ <= fitting) return;
  logMessage(LogCategory::Net, LogLevel::Warning,
             "max_connections %d exceeds the open file limit of %ld: admitting %ld connections", maxConnections_,
             openFiles, fitting);
  maxConnections_ = static_cast<int>(fitting);
}

void NetManager::backOffAccepting() {
  ++acceptFailures_;
  logMessage(LogCategory::Net, LogLevel::Warning, "Out of descriptors: not accepting for %d ms (%d failures)",
             static_cast<int>(kAcceptBackoffMs), acceptFailures_);
  acceptBackedOff_ = true;
  updateInterest(listener_);
  loop_.cancel(acceptResumeTimer_);
  acceptResumeTimer_ = loop_.runAt(loopTimeOf(nowMs() + kAcceptBackoffMs), [this] {
    acceptResumeTimer_ = 0;
    acceptBackedOff_ = false;
    if (findOpen(listener_) != nullptr) updateInterest(listener_);
  });
}
