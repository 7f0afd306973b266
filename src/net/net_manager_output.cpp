// Queuing output: frames built by the manager and bytes appended by others.
//
// A connection's buffers are only ever touched by the server thread, so a
// delivery takes no busy flag: the flag is an atomic exchange, and a
// fan-out to a room would pay it once per member.
#include <utility>

#include "common/little_endian.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

// Logs a payload that the 16-bit length field cannot describe.
bool payloadFits(int length, int socket) {
  if (length >= 0 && length <= NetManager::kMaxFramePayloadBytes) return true;
  logMessage(LogCategory::Net, LogLevel::Error, "Frame payload of %d bytes can not be sent to socket %d", length,
             socket);
  return false;
}

}  // namespace

void NetManager::queueFrame(int socket, uint8_t type, const void* payload, int length) {
  if (!payloadFits(length, socket)) return;
  if (Connection* record = findOpen(socket); record != nullptr) appendFrame(*record, type, payload, length);
}

void NetManager::queueFrame(Connection& record, uint8_t type, const void* payload, int length) {
  if (payloadFits(length, record.socket)) appendFrame(record, type, payload, length);
}

void NetManager::appendFrame(Connection& record, uint8_t type, const void* payload, int length) {
  if (record.inRun) settleRun(record);
  if (record.output.unreadSize() > kOutputCapBytes) return;
  const bool withPayload = payload != nullptr && length != 0;
  const auto frameLength = static_cast<uint16_t>((withPayload ? length : 0) + 3);
  uint8_t header[kFrameHeaderBytes];
  encodeLittleEndian(frameLength, header);
  header[2] = type;
  record.output.appendUnshared(header, sizeof header);
  if (withPayload) record.output.appendUnshared(payload, static_cast<size_t>(length));
  noteAppended(record);
}

bool NetManager::appendOutput(int socket, std::span<const uint8_t> bytes) {
  Connection* record = findOpen(socket);
  return record != nullptr && appendOutput(*record, bytes);
}

void NetManager::discardOutput(Connection& record) {
  {
    BusyGuard guard(record.output.busy());
    sharedOutput_ -= record.output.clear();
  }
  if (!record.closed) countOutput(record, record.socket);
}

void NetManager::watchForWriting(int socket) {
  if (Connection* record = findOpen(socket); record != nullptr) watchOutput(*record, socket);
}

void NetManager::watchOutput(Connection& record, int socket) {
  countOutput(record, socket);
  const size_t queued = record.output.unreadSize();
  if (queued > kOutputCapBytes) slowConsumers_.insert(socket);
  // A socket the kernel watches is sent to when it has room; any other is
  // tried by the next write pass.
  if (queued == 0 || record.outputFresh || writeSet_.contains(socket)) return;
  record.outputFresh = true;
  freshOutput_.push_back(socket);
}

void NetManager::addRunRecipient(Connection& record) {
  if (record.inRun) return;
  record.inRun = true;
  record.runFrom = 0;
  runRecipients_.push_back({record.socket, record.serial});
}

void NetManager::appendToRun(std::span<const uint8_t> frame) {
  run_.insert(run_.end(), frame.begin(), frame.end());
  runFrameEnds_.push_back(static_cast<uint32_t>(run_.size()));
}

void NetManager::settleRun(Connection& record) {
  const auto frames = static_cast<uint32_t>(runFrameEnds_.size());
  if (record.runFrom == frames) return;
  const size_t from = runOffset(record.runFrom);
  counters_.deliveries += frames - record.runFrom;
  record.runFrom = frames;
  if (record.output.unreadSize() > kOutputCapBytes) return;
  record.output.appendUnshared(run_.data() + from, run_.size() - from);
}

void NetManager::deliverRun() {
  runOpen_ = false;
  const auto frames = static_cast<uint32_t>(runFrameEnds_.size());
  SharedBlock* block = nullptr;
  for (const RunRecipient& recipient : runRecipients_) {
    Connection* record = findConnection(recipient.socket);
    if (record == nullptr || record->serial != recipient.serial || !record->inRun) continue;
    record->inRun = false;
    const uint32_t from = std::exchange(record->runFrom, 0);
    if (record->closed || from == frames) continue;
    const size_t offset = runOffset(from);
    const std::span<const uint8_t> rest(run_.data() + offset, run_.size() - offset);
    // The rest a recipient lacks goes as a piece of the run's shared block
    // once it is large enough to share.
    if (rest.size() < kShareFromBytes) {
      appendOutput(*record, rest, frames - from);
      continue;
    }
    if (block == nullptr) block = &shareOutput(run_);
    if (record->output.unreadSize() > kOutputCapBytes) continue;
    record->output.appendShared(*block, static_cast<uint32_t>(offset));
    noteAppended(*record, frames - from);
  }
  if (block != nullptr) dropShared(*block);
  run_.clear();
  runFrameEnds_.clear();
  runRecipients_.clear();
}
