// The network manager's three passes: wait, read (receive, then accept) and
// write, with the buffer caps that keep one client from costing the others.
#include <vector>

#include "common/ipv4.h"
#include "common/worker_thread.h"
#include "net/net_manager.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

bool NetManager::selectPass(int wait) {
  resumeReading();
  readyRead_.clear();
  readyWrite_.clear();
  // Output appended since the last pass is sent without asking the kernel
  // first: a socket that took its last send whole will most likely take
  // the next one too, and asking would cost two watch changes per send.
  const bool freshOutput = takeQueuedOutput();
  if (readSet_.empty() && writeSet_.empty() && loop_.watchCount() == 0) {
    if (!freshOutput) yieldThread();
    readyWrite_.finishFilling();
    loop_.runDueTimers();
    return true;
  }
  // Held output must not sleep through a long wait either.
  const bool outputWaits = freshOutput || (holdingOutput_ && !freshOutput_.empty());
  const int64_t waitMicroseconds = outputWaits ? 0 : static_cast<int64_t>(wait) * 100;
  if (!loop_.runOnce(waitMicroseconds)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Problem with select(), error %d", lastSocketError());
    return false;
  }
  readyRead_.finishFilling();
  if (holdOnlyWhileInputReady_ && readyRead_.empty()) {
    // No more work is on its way: held output goes now.
    holdingOutput_ = false;
    holdOnlyWhileInputReady_ = false;
    takeFreshOutput();
  }
  readyWrite_.finishFilling();
  return true;
}

void NetManager::takePassOutput() {
  // The write pass before has had the sockets the wait found ready.
  readyWrite_.clear();
  takeQueuedOutput();
  readyWrite_.finishFilling();
}

bool NetManager::takeQueuedOutput() {
  const bool any = holdingOutput_ ? takeConfirmedOutput() : takeFreshOutput();
  confirmedOutput_.clear();
  return any;
}

bool NetManager::watchSocket(int socket, bool reading, bool writing) {
  if (loop_.handlerOf(socket) == readyHandler_) return loop_.change(socket, reading, writing);
  return loop_.watch(socket, reading, writing, readyHandler_);
}

void NetManager::noteReady(const PollEvent& event) {
  if (event.readable && readSet_.contains(event.socket)) readyRead_.fill(event.socket);
  if (event.writable && writeSet_.contains(event.socket)) readyWrite_.fill(event.socket);
}

namespace {

// Entries a per-pass list keeps when it is emptied while the server is
// quiet: enough for the passes of a busy lobby, far less than a crowd.
constexpr size_t kKeptListEntries = 1024;

template <class Entry>
void releaseIfEmpty(std::vector<Entry>& list) {
  if (list.empty() && list.capacity() > kKeptListEntries) std::vector<Entry>().swap(list);
}

}  // namespace

void NetManager::releaseKeptStorage() {
  for (int socket : keptStorage_) {
    Connection* record = findConnection(socket);
    if (record == nullptr || !record->storageKept) continue;
    record->storageKept = false;
    BusyGuard guard(record->output.busy());
    record->output.releaseIfEmpty(0);
  }
  keptStorage_.clear();
  // The per-pass lists keep their storage, so that a busy server does not
  // allocate them pass after pass; after a crowd they are as long as the
  // crowd. Those that are empty now give it back.
  releaseIfEmpty(keptStorage_);
  releaseIfEmpty(freshOutput_);
  releaseIfEmpty(active_);
  releaseIfEmpty(closedRecords_);
  releaseIfEmpty(added_);
  loop_.releaseReadyList(kKeptListEntries);
  readyRead_.releaseIfEmpty(kKeptListEntries);
  readyWrite_.releaseIfEmpty(kKeptListEntries);
}

void NetManager::settleEmptiedOutput(Connection& record, int socket) {
  // A draining output that carried a burst gives most of its storage back.
  if (record.output.unreadSize() != 0) {
    record.output.shrinkToUnread(kMaxKeptOutputBytes);
    return;
  }
  record.output.releaseIfEmpty(kMaxKeptOutputBytes);
  // What it keeps, an own buffer or only the list of pieces of a member
  // that was sent shared blocks, goes back once the server is quiet.
  if (record.output.storageBytes() == 0 || record.storageKept) return;
  record.storageKept = true;
  keptStorage_.push_back(socket);
}

bool NetManager::takeConfirmedOutput() {
  bool any = false;
  for (int socket : confirmedOutput_) {
    Connection* record = findOpen(socket);
    if (record == nullptr || record->output.unreadSize() == 0 || writeSet_.contains(socket)) continue;
    // Its entry in freshOutput_ stays behind; the pass that takes it finds
    // the output sent or holding only what came later.
    record->outputFresh = false;
    readyWrite_.fill(socket);
    any = true;
  }
  return any;
}

bool NetManager::takeFreshOutput() {
  if (freshOutput_.empty()) return false;
  for (int socket : freshOutput_) {
    readyWrite_.fill(socket);
    if (Connection* record = findConnection(socket); record != nullptr) record->outputFresh = false;
  }
  freshOutput_.clear();
  return true;
}

void NetManager::resumeReading() {
  if (readingPaused_.empty()) return;
  std::vector<int> drained;
  for (int socket : readingPaused_) {
    Connection* record = findOpen(socket);
    if (record == nullptr) {
      drained.push_back(socket);
      continue;
    }
    countInput(*record);
    if (record->input.unreadSize() <= kInputCapBytes) drained.push_back(socket);
  }
  // While the input total is reached only those that hold no input go on
  // (a receive pauses the others again); the rest wait for a later pass.
  if (inputTotalReached()) {
    std::erase_if(drained, [&](int socket) {
      const Connection* record = findOpen(socket);
      return record != nullptr && record->input.unreadSize() != 0;
    });
  }
  for (int socket : drained) {
    readingPaused_.erase(socket);
    if (findOpen(socket) == nullptr) continue;
    readSet_.insert(socket);
    updateInterest(socket);
  }
}

bool NetManager::readPass() {
  readPassMs_ = nowMs();
  for (int socket : readyRead_) {
    if (socket == listener_ || findOpen(socket) == nullptr) continue;
    if (receive(socket) < 0) removeConnection(socket);
  }
  acceptingMore_ = readyRead_.contains(listener_) && accepting_;
  if (acceptingMore_) acceptingMore_ = acceptPending() >= 0;
  clientLog_.sweep();
  return true;
}

void NetManager::acceptMore() {
  if (!acceptingMore_ && nowMs() - listenLookMs_ < kListenLookIntervalMs) return;
  if (!accepting_ || acceptBackedOff_ || findOpen(listener_) == nullptr) return;
  // A look that found the queue empty looks again only when its time comes.
  const int taken = acceptPending();
  acceptingMore_ = taken > 0 || (acceptingMore_ && taken == 0);
}


bool NetManager::inputTotalReached() {
  return inputTotalBytes_ != 0 && heldInput_ >= inputTotalBytes_;
}

void NetManager::pauseReading(int socket) {
  readSet_.erase(socket);
  readingPaused_.insert(socket);
  updateInterest(socket);
}

long NetManager::receive(int socket) {
  Connection& record = *findOpen(socket);
  std::span<uint8_t> room = receiveScratch_;
  if (inputTotalReached()) {
    // A connection that holds input already waits until the total has
    // room; one that holds none is read, a little, so a quiet client is
    // still heard while the senders' input waits.
    if (record.input.unreadSize() != 0) {
      pauseReading(socket);
      // The rest of a frame it holds waits for the server, not for the
      // client: the frame's time limit starts again once it is read again.
      deadlines_.stop(ConnectionDeadlines::Limit::Frame, socket);
      return 0;
    }
    room = room.first(kReceiveOverInputTotalBytes);
  }
  const TransferResult result = receiveSome(socket, room);
  switch (result.status) {
    case TransferStatus::Done:
      record.input.appendUnshared(receiveScratch_.data(), result.count);
      countInput(record);
      counters_.bytesReceived += result.count;
      noteActive(record, socket);
      if (record.input.unreadSize() > kInputCapBytes) {
        // Not read again until the server has consumed its input; TCP's
        // window then holds the sender back.
        pauseReading(socket);
      }
      return static_cast<long>(result.count);
    case TransferStatus::NothingNow:
      return 0;
    case TransferStatus::PeerClosed:
    case TransferStatus::Failed:
      break;
  }
  return -1;
}

int NetManager::acceptPending() {
  listenLookMs_ = nowMs();
  for (int accepts = 0; accepts < kAcceptsPerPass; ++accepts) {
    const AcceptResult accepted = acceptConnection(listener_);
    if (accepted.status == AcceptStatus::NothingNow) return accepts;
    if (accepted.status != AcceptStatus::Accepted) {
      logMessage(LogCategory::Net, LogLevel::Error, "Could not accept another connection");
      if (accepted.status == AcceptStatus::OutOfDescriptors) backOffAccepting();
      return -1;
    }
    admit(accepted);
  }
  // More may wait: the listener stays ready, so the next pass goes on.
  return kAcceptsPerPass;
}

void NetManager::admit(const AcceptResult& accepted) {
  acceptFailures_ = 0;
  if (!admission_.admits(accepted.address)) {
    closeSocket(accepted.socket);
    return;
  }
  giveAcceptedOptions(accepted);
  recordConnection(accepted.socket, accepted.address, true);
  deadlines_.start(ConnectionDeadlines::Limit::Name, accepted.socket);
  ++counters_.connectionsAccepted;
}

namespace {

constexpr KeepaliveTimers kAcceptedKeepalive{NetManager::kKeepIdleSeconds, NetManager::kKeepIntervalSeconds,
                                             NetManager::kKeepProbeCount, NetManager::kUnacknowledgedLimitMs};

}  // namespace

void NetManager::giveListenerOptions() {
  // Where accepted sockets inherit them, the first accept finds them set.
  const bool given = setKeepalive(listener_, kAcceptedKeepalive) && setNoDelay(listener_);
  acceptedOptions_ = given ? AcceptedOptions::Unknown : AcceptedOptions::SetEach;
}

void NetManager::giveAcceptedOptions(const AcceptResult& accepted) {
  if (acceptedOptions_ == AcceptedOptions::Unknown) {
    const bool inherited = carriesKeepaliveAndNoDelay(accepted.socket, kAcceptedKeepalive);
    acceptedOptions_ = inherited ? AcceptedOptions::Inherited : AcceptedOptions::SetEach;
  }
  if (acceptedOptions_ == AcceptedOptions::Inherited) return;
  if (!setKeepalive(accepted.socket, kAcceptedKeepalive)) {
    // The client is served all the same; only a silent loss of it would
    // go unnoticed.
    clientLog_.log(ClientLine::Event, ipv4Id(accepted.address), LogCategory::Net, LogLevel::Warning,
                   "Could not set keepalive on socket %d, error %d", accepted.socket, lastSocketError());
  }
  // Each pass sends a client's output in one send already; waiting for
  // the acknowledgement of the last one would only delay game traffic
  // (by up to the peer's delayed-ack time, tens of milliseconds).
  if (!setNoDelay(accepted.socket)) {
    clientLog_.log(ClientLine::Event, ipv4Id(accepted.address), LogCategory::Net, LogLevel::Warning,
                   "Could not set no-delay on socket %d, error %d", accepted.socket, lastSocketError());
  }
}

bool NetManager::writePass() {
  removeSlowConsumers();
  const size_t ready = readyWrite_.size();
  const size_t first = ready == 0 ? 0 : writeRotation_++ % ready;
  for (size_t step = 0; step < ready; ++step) {
    if (step % kSendsBetweenAccepts == kSendsBetweenAccepts - 1) acceptMore();
    const int socket = readyWrite_[(first + step) % ready];
    Connection* record = findOpen(socket);
    if (record == nullptr) continue;
    if (record->output.unreadSize() == 0) {
      // Its output was consumed elsewhere; stop waking up for it.
      countOutput(*record, socket);
      if (writeSet_.erase(socket)) updateInterest(socket);
      continue;
    }
    if (sendPending(socket) < 0) removeConnection(socket);
  }
  // After the sends: output that the sockets took at once does not count.
  enforceOutputLimits();
  return true;
}

void NetManager::removeSlowConsumers() {
  if (slowConsumers_.empty()) return;
  const std::vector<int> slow(slowConsumers_.begin(), slowConsumers_.end());
  for (int socket : slow) {
    if (const Connection* record = findOpen(socket); record != nullptr) removeSlowConsumer(socket, *record);
  }
  slowConsumers_.clear();
}

long NetManager::sendPending(int socket) {
  Connection* record = findOpen(socket);
  if (record == nullptr) return 0;
  // Own bytes and shared blocks in order, in one call; what does not fit
  // the vectors waits for the next send, as bytes the kernel did not take.
  iovec vectors[kSendVectors];
  const size_t filled = record->output.gather(vectors, kSendVectors);
  const TransferResult result =
      filled == 1 ? sendSome(socket, {static_cast<const uint8_t*>(vectors[0].iov_base), vectors[0].iov_len})
                  : sendGathered(socket, vectors, filled);
  const bool failed = result.status == TransferStatus::Failed;
  {
    BusyGuard guard(record->output.busy());
    if (failed) {
      sharedOutput_ -= record->output.clear();
    } else if (result.count > 0) {
      sharedOutput_ -= record->output.skip(result.count);
      counters_.bytesSent += result.count;
    }
    settleEmptiedOutput(*record, socket);
  }
  countOutput(*record, socket);
  if (failed) logAboutPeer(*record, LogLevel::Error, "Could not send data to socket %d", socket);
  // The kernel is asked to watch writing only while bytes wait for room.
  const bool waiting = record->output.unreadSize() != 0;
  if (waiting ? writeSet_.insert(socket) : writeSet_.erase(socket)) updateInterest(socket);
  return failed ? -1 : static_cast<long>(result.count);
}
