// The network manager's side of the time limits on connections: it starts
// and ends the waits that ConnectionDeadlines and SlotReclaim keep, and
// closes what the deadlines hand back.
#include "common/ipv4.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

int wholeSeconds(int64_t ms) { return static_cast<int>(ms / 1000); }

}  // namespace

void NetManager::confirmConnection(int socket) {
  deadlines_.stop(ConnectionDeadlines::Limit::Name, socket);
  if (findOpen(socket) == nullptr) return;
  confirmedOutput_.push_back(socket);
  reclaim_.confirmed(socket, nowMs());
}

void NetManager::setIncompleteInput(int socket, bool incomplete) {
  if (!incomplete) {
    deadlines_.stop(ConnectionDeadlines::Limit::Frame, socket);
  } else if (findOpen(socket) != nullptr && !readingPaused_.contains(socket)) {
    // A connection that is not read cannot finish its frame: its clock
    // starts once it is read again.
    deadlines_.start(ConnectionDeadlines::Limit::Frame, socket);
  }
}

void NetManager::closeOverdue(int socket, ConnectionDeadlines::Limit limit, int64_t limitMs) {
  const Connection* record = findOpen(socket);
  if (record == nullptr) return;
  if (limit == ConnectionDeadlines::Limit::Name) {
    logAboutPeer(*record, LogLevel::Warning, "Connection from %s closed: no name after %d s",
                 dottedText(record->address).c_str(), wholeSeconds(limitMs));
  } else {
    logAboutPeer(*record, LogLevel::Warning, "Connection from %s closed: frame incomplete after %d s",
                 dottedText(record->address).c_str(), wholeSeconds(limitMs));
  }
  removeConnection(socket);
}

int NetManager::recordsFrom(const sockaddr_in& address) const {
  const auto at = recordsByAddress_.find(address.sin_addr.s_addr);
  return at == recordsByAddress_.end() ? 0 : at->second;
}

int NetManager::recordsInBlock(uint32_t block) const {
  const auto at = recordsByBlock_.find(block);
  return at == recordsByBlock_.end() ? 0 : at->second;
}
