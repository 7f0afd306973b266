// The network manager's life cycle and its connection table: start, the
// listener, adding, removing, purging and the orderly end.
#include "net/net_manager.h"

#include <algorithm>
#include <cstdarg>

#include "common/ipv4.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

NetManager::NetManager()
    : readyHandler_(std::make_shared<const EventLoop::ReadyHandler>([this](const PollEvent& event) { noteReady(event); })),
      deadlines_(loop_, [this](int socket, ConnectionDeadlines::Limit limit,
                               int64_t limitMs) { closeOverdue(socket, limit, limitMs); }),
      reclaim_(deadlines_),
      admission_(*this, reclaim_, counters_),
      receiveScratch_(kReceiveScratchBytes) {}

NetManager::~NetManager() {
  loop_.cancel(acceptResumeTimer_);
  loop_.cancel(softLimitTimer_);
  for (auto& [socket, record] : connections_) {
    if (record.descriptorOpen) closeDescriptor(socket);
  }
}

bool NetManager::startNetwork() {
  const bool started = initialize();
  logMessage(LogCategory::Server, LogLevel::Info, "Supported server version is %s", serverVersion);
  return started;
}

bool NetManager::initialize() {
  if (!raiseOpenFileLimit()) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Could not raise the open file limit, error %d",
               lastSocketError());
  }
  if (!loop_.open()) {
    logMessage(LogCategory::Net, LogLevel::Fatal, "Could not startup sockets correctly");
    return false;
  }
  logMessage(LogCategory::Net, LogLevel::Info, "Network manager is initialized");
  return true;
}

bool NetManager::openListener() {
  listener_ = openStreamSocket();
  if (listener_ < 0) {
    logMessage(LogCategory::Net, LogLevel::Fatal, "Could not open socket for listener");
    return false;
  }
  fitConnectionLimitToDescriptors();
  // A full server holds this many; a crowd then never waits for the table.
  if (!reserveDescriptors(listener_, maxConnections_ + kReservedDescriptors)) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Could not make room for %d descriptors, error %d",
               maxConnections_ + kReservedDescriptors, lastSocketError());
  }
  if (!prepareListener()) {
    closeDescriptor(listener_);
    listener_ = -1;
    return false;
  }
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(listenPort_);
  if (boundAddress(listener_, bound)) listenPort_ = ntohs(bound.sin_port);

  resetTable();
  addConnection(listener_, bound, false);
  logMessage(LogCategory::Net, LogLevel::Info, "Listener at port %d", listenPort_);
  return true;
}

bool NetManager::prepareListener() {
  if (!setReuseAddress(listener_)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not set socket property (SO_REUSEADDR)");
    return false;
  }
  if (!bindAnyAddress(listener_, listenPort_)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not set socket property (setsockopt)");
    return false;
  }
  // The backlog is the connection limit: the kernel cuts it to its own
  // cap (net.core.somaxconn), so a limit above the cap gets the whole cap,
  // and the clients of a connect storm wait in the queue for the accepts
  // of the next passes instead of being dropped.
  if (!listenOn(listener_, maxConnections_)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not set queue lengthe to %d", maxConnections_);
    return false;
  }
  giveListenerOptions();
  return true;
}

void NetManager::resetTable() {
  // Open records are forgotten as they are; descriptors that were only
  // waiting for the purge are closed now.
  for (auto& [socket, record] : connections_) {
    if (!record.closed) {
      loop_.unwatch(socket);
    } else if (record.descriptorOpen) {
      closeSocket(socket);
    }
  }
  connections_.clear();
  sharedOutput_ = 0;
  heldInput_ = 0;
  bySocket_.clear();
  recordsByAddress_.clear();
  recordsByBlock_.clear();
  readSet_.clear();
  writeSet_.clear();
  readyRead_.clear();
  readyWrite_.clear();
  readingPaused_.clear();
  slowConsumers_.clear();
  overSoft_.clear();
  queuedOutput_ = 0;
  freshOutput_.clear();
  confirmedOutput_.clear();
  active_.clear();
  closedRecords_.clear();
  keptStorage_.clear();
  added_.clear();
  runOpen_ = false;
  run_.clear();
  runFrameEnds_.clear();
  runRecipients_.clear();
  deadlines_.clear();
  reclaim_.clear();
  rearmSoftLimit();
}

void NetManager::setAccepting(bool on) {
  accepting_ = on;
  if (findOpen(listener_) != nullptr) updateInterest(listener_);
}

void NetManager::setListenerAccepting(bool on) {
  if (!setAcceptConnections(listener_, on)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not set socket property (SO_ACCEPTCONN)");
  }
}

void NetManager::updateInterest(int socket) {
  // The listener stays ready while clients wait in its queue; watching it
  // only while accepting keeps passes before the main loop from spinning.
  const bool reading = readSet_.contains(socket) && (socket != listener_ || (accepting_ && !acceptBackedOff_));
  if (!watchSocket(socket, reading, writeSet_.contains(socket))) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not watch socket %d, error %d", socket,
               lastSocketError());
  }
}

void NetManager::logAboutPeer(const Connection& record, LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  if (record.client) {
    clientLog_.logV(ClientLine::Event, ipv4Id(record.address), LogCategory::Net, level, format, arguments);
  } else {
    reportManager().logMessageV(LogCategory::Net, level, format, arguments);
  }
  va_end(arguments);
}

void NetManager::addConnection(int socket, const sockaddr_in& address, bool client) {
  setNonBlocking(socket);
  recordConnection(socket, address, client);
}

void NetManager::recordConnection(int socket, const sockaddr_in& address, bool client) {
  Connection& record = connections_[socket];
  indexRecord(socket, &record);
  countAddress(record.address, -1);
  countAddress(address, +1);
  record.socket = socket;
  record.address = address;
  record.closed = false;
  record.client = client;
  record.serial = ++addedSerial_;
  record.descriptorOpen = true;
  record.inRun = false;
  record.runFrom = 0;
  noteActive(record, socket);
  readSet_.insert(socket);
  updateInterest(socket);
  ++connectionCount_;
  if (connectionCount_ == maxConnections_) setListenerAccepting(false);
  lastAdded_ = socket;
  if (socket != listener_) added_.push_back(socket);
  logAboutPeer(record, LogLevel::Info, "Connection added socket %d, ip %s", socket, dottedText(address).c_str());
}

void NetManager::removeConnection(int socket) {
  Connection* record = findOpen(socket);
  if (record == nullptr) return;
  readSet_.erase(socket);
  writeSet_.erase(socket);
  readingPaused_.erase(socket);
  slowConsumers_.erase(socket);
  deadlines_.stopAll(socket);
  reclaim_.removed(socket);
  uncountOutput(*record, socket);
  // Output that can no longer be sent gives its shared blocks back now;
  // its own bytes stay with the record until the purge.
  sharedOutput_ -= record->output.dropShared();
  heldInput_ -= record->inputCounted;
  record->inputCounted = 0;
  loop_.unwatch(socket);
  shutdownBoth(socket);
  record->closed = true;
  record->socket = -1;
  noteActive(*record, socket);
  closedRecords_.push_back(socket);
  if (connectionCount_ == maxConnections_) setListenerAccepting(true);
  --connectionCount_;
  logAboutPeer(*record, LogLevel::Info, "Connection removed; socket %d, ip %s", socket,
               dottedText(record->address).c_str());
}

void NetManager::closeSocket(int socket) {
  if (!closeDescriptor(socket)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Not correct closing for the socket %d, error:%d", socket,
               lastSocketError());
  }
}

void NetManager::purgeClosed() {
  if (closedRecords_.empty()) return;
  // Ascending, as the table is ordered. A listed socket may have been
  // erased already, or be open again under a new connection: only a record
  // that is still closed goes.
  std::sort(closedRecords_.begin(), closedRecords_.end());
  for (int socket : closedRecords_) {
    const auto at = connections_.find(socket);
    if (at == connections_.end() || !at->second.closed) continue;
    if (at->second.descriptorOpen) closeSocket(socket);
    eraseRecord(at);
  }
  closedRecords_.clear();
}


void NetManager::eraseRecord(ConnectionTable::iterator at) {
  const int socket = at->first;
  countAddress(at->second.address, -1);
  connections_.erase(at);
  indexRecord(socket, nullptr);
}

void NetManager::countAddress(const sockaddr_in& address, int change) {
  const uint32_t key = address.sin_addr.s_addr;
  // A record that was never given an address (a bare look-up's) has none.
  if (address.sin_family != AF_INET) return;
  const int count = (recordsByAddress_[key] += change);
  if (count <= 0) recordsByAddress_.erase(key);
  const uint32_t block = ipv4Block24(ipv4Id(address));
  if ((recordsByBlock_[block] += change) <= 0) recordsByBlock_.erase(block);
}

void NetManager::shutdown() {
  std::vector<int> open;
  for (const auto& [socket, record] : connections_) {
    if (!record.closed) open.push_back(socket);
  }
  // Output queued before the stop (the replies to the last frames served)
  // is sent once, as far as each socket takes it without waiting, instead
  // of being lost with its connection.
  for (int socket : open) {
    if (findOpen(socket)->output.unreadSize() != 0) sendPending(socket);
  }
  for (int socket : open) removeConnection(socket);
  purgeClosed();
  loop_.cancel(acceptResumeTimer_);
  acceptResumeTimer_ = 0;
  acceptBackedOff_ = false;
  if (!loop_.close()) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not close sockets correctly, error %d",
               lastSocketError());
  }
  clientLog_.flush();
  logMessage(LogCategory::Net, LogLevel::Info, "Network manager is destroyed");
}

Connection& NetManager::connection(int socket) {
  const auto [at, inserted] = connections_.try_emplace(socket);
  if (inserted) {
    indexRecord(socket, &at->second);
    closedRecords_.push_back(socket);
  }
  return at->second;
}

void NetManager::indexRecord(int socket, Connection* record) {
  // A key below 0 has no descriptor behind it and is found through the table.
  if (socket < 0) return;
  const auto slot = static_cast<size_t>(socket);
  if (slot >= bySocket_.size()) {
    if (record == nullptr) return;
    bySocket_.resize(slot + 1, nullptr);
  }
  bySocket_[slot] = record;
}

void NetManager::noteActive(Connection& record, int socket) {
  if (record.active) return;
  record.active = true;
  active_.push_back(socket);
}

void NetManager::markActive(int socket) {
  if (Connection* record = findConnection(socket); record != nullptr) noteActive(*record, socket);
}

void NetManager::takeActiveSockets(std::vector<int>& sockets) {
  sockets.clear();
  sockets.swap(active_);
  std::sort(sockets.begin(), sockets.end());
  sockets.erase(std::unique(sockets.begin(), sockets.end()), sockets.end());
  for (int socket : sockets) {
    if (Connection* record = findConnection(socket); record != nullptr) record->active = false;
  }
}

Connection* NetManager::findNegativeKey(int socket) {
  const auto at = connections_.find(socket);
  return at == connections_.end() ? nullptr : &at->second;
}

const Connection* NetManager::listenerRecord() const {
  const auto at = connections_.find(listener_);
  return listener_ < 0 || at == connections_.end() ? nullptr : &at->second;
}

std::vector<int> NetManager::takeAddedSockets() {
  std::vector<int> added;
  added.swap(added_);
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  return added;
}

NetManager& netManager() {
  static NetManager instance;
  return instance;
}
