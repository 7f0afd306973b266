// The limits on output over all connections: a cap on all queued output
// together and a soft limit held for some time, beside the fixed cap of
// one connection (kOutputCapBytes).
//
// The per-connection cap alone lets a crowd of clients that ask for output
// and never read hold that cap each, together far more memory than the
// server should ever take. So every change of a connection's output (an
// append, a send, a clear, a removal) adds the change of its own bytes to
// one running total, O(1), and a shared block adds its bytes once, when it
// is made, and takes them out when its last holder sends or drops it: the
// total is the memory that output holds. Each connection's caps count its
// share of every block in full, as the bytes it has yet to take. The lobby
// holds senders back before the total is reached (lobby/output_hold.cpp);
// the removals below are the guard behind that. Only a write pass that ends over the total cap looks for the
// largest outputs, by a scan of the table: O(records + m log m) for the m
// connections holding output, paid only while the server is over the cap,
// which a well-behaved crowd never brings about. Keeping the outputs
// ordered by size instead would cost O(log n) on every append and send.
//
// The soft limit tracks only connections above the soft size: a queue of
// them, the one that crossed that size first at its head, and one timer of
// the loop, due when the head has been above it too long. A write pass
// looks at the queue only after that timer came due, and then only at the
// heads that are overdue.
#include <algorithm>
#include <utility>
#include <vector>

#include "common/ipv4.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

void NetManager::setOutputLimits(size_t totalBytes, size_t softBytes, int64_t softMs) {
  outputTotalBytes_ = totalBytes;
  outputSoftBytes_ = softBytes;
  outputSoftMs_ = softMs;
  quietOutputBytes_ = softLimitOn() ? std::min(kOutputCapBytes, softBytes) : kOutputCapBytes;
  // A new soft size changes who is above it; the time an output crossed
  // it restarts only for outputs that were not above it before.
  for (auto& [socket, record] : connections_) {
    if (!record.closed) countOutput(record, socket);
  }
  // A new time moves the due time of the waits already there.
  softLimitArmedForMs_ = -1;
  rearmSoftLimit();
}

void NetManager::countOutput(Connection& record, int socket) {
  const size_t own = record.output.ownUnreadSize();
  queuedOutput_ = queuedOutput_ - record.outputCounted + own;
  record.outputCounted = static_cast<uint32_t>(own);
  const size_t queued = record.output.unreadSize();
  const bool over = softLimitOn() && queued > outputSoftBytes_;
  if (over == (record.overSoftSinceMs >= 0)) return;
  if (over) {
    record.overSoftSinceMs = nowMs();
    const bool first = overSoft_.empty();
    overSoft_.start(socket, record.overSoftSinceMs);
    if (first) rearmSoftLimit();
  } else {
    record.overSoftSinceMs = -1;
    const bool head = overSoft_.oldest().socket == socket;
    overSoft_.stop(socket);
    if (head) rearmSoftLimit();
  }
}

void NetManager::uncountOutput(Connection& record, int socket) {
  queuedOutput_ -= record.outputCounted;
  record.outputCounted = 0;
  if (record.overSoftSinceMs < 0) return;
  record.overSoftSinceMs = -1;
  const bool head = overSoft_.oldest().socket == socket;
  overSoft_.stop(socket);
  if (head) rearmSoftLimit();
}

void NetManager::rearmSoftLimit() {
  if (!softLimitOn() || overSoft_.empty()) {
    loop_.cancel(softLimitTimer_);
    softLimitTimer_ = 0;
    return;
  }
  // Removed once more than outputSoftMs_ have passed.
  const int64_t dueMs = overSoft_.oldest().sinceMs + outputSoftMs_ + 1;
  if (softLimitTimer_ != 0 && softLimitArmedForMs_ == dueMs) return;
  softLimitArmedForMs_ = dueMs;
  if (softLimitTimer_ != 0 && loop_.reschedule(softLimitTimer_, loopTimeOf(dueMs))) return;
  softLimitTimer_ = loop_.runAt(loopTimeOf(dueMs), [this] {
    softLimitTimer_ = 0;
    softLimitDue_ = true;
  });
}

void NetManager::enforceOutputLimits() {
  removeOverSoftLimit();
  removeOverTotal();
}

void NetManager::removeOverSoftLimit() {
  if (!softLimitDue_) return;
  softLimitDue_ = false;
  const int64_t now = nowMs();
  while (!overSoft_.empty() && now - overSoft_.oldest().sinceMs > outputSoftMs_) {
    const int socket = overSoft_.oldest().socket;
    Connection* record = findOpen(socket);
    if (record == nullptr) {
      overSoft_.stop(socket);
      continue;
    }
    // Other code may have consumed output without telling; count it as it
    // is (which takes it off the queue when it is within the size now).
    countOutput(*record, socket);
    if (record->overSoftSinceMs >= 0) removeSlowConsumer(socket, *record);
  }
  rearmSoftLimit();
}

void NetManager::removeOverTotal() {
  if (outputTotalBytes_ != 0) removeLargestOutputsAbove(outputTotalBytes_);
}

void NetManager::removeLargestOutputsAbove(size_t bytes) {
  if (queuedOutputBytes() <= bytes) return;
  // Largest first, shares of blocks included; among equals the lower
  // socket, the older connection. Removing a member frees a shared block
  // only with its last holder, so the loop goes on until the count holds.
  std::vector<std::pair<size_t, int>> queued;
  for (auto& [socket, record] : connections_) {
    if (record.closed) continue;
    // Other code may have consumed output without telling; count it as it is.
    countOutput(record, socket);
    if (!record.output.empty()) queued.emplace_back(record.output.unreadSize(), socket);
  }
  std::sort(queued.begin(), queued.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (const auto& [size, socket] : queued) {
    if (queuedOutputBytes() <= bytes) break;
    removeSlowConsumer(socket, *findOpen(socket));
  }
}

void NetManager::removeSlowConsumer(int socket, const Connection& record) {
  logAboutPeer(record, LogLevel::Error, "Slow consumer removed; socket %d, ip %s, %zu bytes queued", socket,
               dottedText(record.address).c_str(), record.output.unreadSize());
  ++counters_.slowConsumersRemoved;
  removeConnection(socket);
}
