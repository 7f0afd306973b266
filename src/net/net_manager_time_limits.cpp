// The network manager's time limits on connections: a client must name
// itself (be confirmed) in time, a frame must finish arriving in time, and
// on a full server a newcomer may take the slot of a client that has
// waited too long without a name, or else of a named one that has done
// nothing for too long. Without them a few silent connections hold every
// slot for ever.
#include <optional>
#include <string>

#include "common/ipv4.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

int wholeSeconds(int64_t ms) { return static_cast<int>(ms / 1000); }

}  // namespace

void NetManager::confirmConnection(int socket) {
  unconfirmed_.stop(socket);
  if (findOpen(socket) == nullptr) return;
  confirmedOutput_.push_back(socket);
  idleConfirmed_.start(socket, nowMs());
}

void NetManager::setIncompleteInput(int socket, bool incomplete) {
  if (!incomplete) {
    incompleteInput_.stop(socket);
  } else if (findOpen(socket) != nullptr && !readingPaused_.contains(socket)) {
    // A connection that is not read cannot finish its frame: its clock
    // starts once it is read again.
    incompleteInput_.start(socket, nowMs());
  }
}

void NetManager::closeOverdueConnections() {
  const int64_t now = nowMs();
  closeOverdue(unconfirmed_, nameTimeoutMs_, now, "Connection from %s closed: no name after %d s");
  closeOverdue(incompleteInput_, frameTimeoutMs_, now, "Connection from %s closed: frame incomplete after %d s");
}

void NetManager::closeOverdue(WaitQueue& queue, int64_t limitMs, int64_t now, const char* format) {
  while (limitMs > 0 && !queue.empty() && now - queue.oldest().sinceMs > limitMs) {
    const int socket = queue.oldest().socket;
    if (const Connection* record = findOpen(socket); record != nullptr) {
      logAboutPeer(*record, LogLevel::Warning, format, dottedText(record->address).c_str(), wholeSeconds(limitMs));
      removeConnection(socket);
    }
    // removeConnection() has taken the socket out of every queue already;
    // this only makes sure that each round ends one wait.
    queue.stop(socket);
  }
}

bool NetManager::takeSlotOfUnconfirmed(const sockaddr_in& newcomer) {
  if (nameTimeoutMs_ == 0 || unconfirmed_.empty()) return false;
  const WaitQueue::Wait oldest = unconfirmed_.oldest();
  const int64_t waitedMs = nowMs() - oldest.sinceMs;
  const Connection* record = findOpen(oldest.socket);
  if (waitedMs <= kSlotTakeoverAfterMs || record == nullptr) return false;
  clientLog_.log(ClientLine::Event, ipv4Id(newcomer), LogCategory::Net, LogLevel::Warning,
                 "Connection from %s closed: no name after %d s, slot given to %s", dottedText(record->address).c_str(),
                 wholeSeconds(waitedMs), dottedText(newcomer).c_str());
  removeConnection(oldest.socket);
  return true;
}

bool NetManager::takeSlotOfIdle(const sockaddr_in& newcomer) {
  if (idleSlotMs_ == 0) return false;
  const std::optional<IdleQueue::Idle> idlest = idleConfirmed_.longestIdle();
  if (!idlest) return false;
  const int64_t idleMs = nowMs() - idlest->sinceMs;
  const Connection* record = findOpen(idlest->socket);
  if (idleMs <= idleSlotMs_ || record == nullptr) return false;
  clientLog_.log(ClientLine::Event, ipv4Id(newcomer), LogCategory::Net, LogLevel::Warning,
                 "Connection from %s closed: idle for %d s, slot given to %s", dottedText(record->address).c_str(),
                 wholeSeconds(idleMs), dottedText(newcomer).c_str());
  ++counters_.idleSlotsGiven;
  removeConnection(idlest->socket);
  return true;
}
