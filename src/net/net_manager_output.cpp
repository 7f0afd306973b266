// Queuing output: frames built by the manager and bytes appended by others.
#include "common/little_endian.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

void NetManager::queueFrame(int socket, uint8_t type, const void* payload, int length) {
  if (length < 0 || length > kMaxFramePayloadBytes) {
    logMessage(LogCategory::Net, LogLevel::Error, "Frame payload of %d bytes can not be sent to socket %d",
               length, socket);
    return;
  }
  Connection* record = findOpen(socket);
  if (record == nullptr || record->output.unreadSize() > kOutputCapBytes) return;
  const bool withPayload = payload != nullptr && length != 0;
  const auto frameLength = static_cast<uint16_t>((withPayload ? length : 0) + 3);
  appendLittleEndian(record->output, frameLength);
  record->output.append(&type, 1);
  if (withPayload) record->output.append(payload, static_cast<size_t>(length));
  watchOutput(*record, socket);
}

bool NetManager::appendOutput(int socket, std::span<const uint8_t> bytes) {
  Connection* record = findOpen(socket);
  if (record == nullptr || record->output.unreadSize() > kOutputCapBytes) return false;
  record->output.append(bytes);
  watchOutput(*record, socket);
  return true;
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
