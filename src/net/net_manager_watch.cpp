// Descriptors that are not connections, watched on the loop through the
// manager, which refuses a connection's socket. Owners may also watch
// theirs on loop() directly (the admin console, the master-list fetch).
#include "net/net_manager.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

// Lets other code wait on its own descriptors through the manager's event loop while keeping it
// off the sockets of open connections. Watching wraps the caller's handler so that it receives the
// loop's event as a descriptor and its flags. Changing and unwatching ask watchesDescriptor first,
// so they leave an unwatched number or an open connection's socket alone.
bool NetManager::watchDescriptor(int descriptor, bool reading, bool writing, DescriptorHandler handler) {
  if (descriptor < 0 || findOpen(descriptor) != nullptr) {
    logMessage(LogCategory::Net, LogLevel::Error, "Descriptor %d can not be watched: no descriptor, or a connection",
               descriptor);
    return false;
  }
  auto told = [handler = std::move(handler)](const PollEvent& event) {
    handler(event.socket, DescriptorEvents{event.readable, event.writable, event.trouble});
  };
  if (!loop_.watch(descriptor, reading, writing, EventLoop::ReadyHandler(std::move(told)))) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not watch descriptor %d, error %d", descriptor,
               lastSocketError());
    return false;
  }
  return true;
}

// A false without a log line means the descriptor is not watched here; a refusal by the loop is
// logged.
bool NetManager::changeDescriptor(int descriptor, bool reading, bool writing) {
  if (!watchesDescriptor(descriptor)) return false;
  if (!loop_.change(descriptor, reading, writing)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not watch descriptor %d, error %d", descriptor,
               lastSocketError());
    return false;
  }
  return true;
}

void NetManager::unwatchDescriptor(int descriptor) {
  if (watchesDescriptor(descriptor)) loop_.unwatch(descriptor);
}

// The loop watches connections' sockets too, so the number must also have no open record.
bool NetManager::watchesDescriptor(int descriptor) const {
  if (!loop_.watched(descriptor)) return false;
  const Connection* record = descriptor < 0 || static_cast<size_t>(descriptor) >= bySocket_.size()
                                 ? nullptr
                                 : bySocket_[static_cast<size_t>(descriptor)];
  // A closed record can still fill its slot: with one in bySocket_[12], a watched descriptor 12
  // still counts.
  return record == nullptr || record->closed;
}
