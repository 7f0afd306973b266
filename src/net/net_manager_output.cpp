// Queuing output: frames built by the manager and bytes appended by others.
//
// A connection's buffers are only ever touched by the server thread, so a
// delivery takes no busy flag: the flag is an atomic exchange, and a
// fan-out to a room would pay it once per member.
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
