// Watched descriptors: descriptors that are not connections, waited on in
// the same passes and handed to a handler of their own.
#include "net/net_manager.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

bool NetManager::watchDescriptor(int descriptor, bool reading, bool writing, DescriptorHandler handler) {
  if (descriptor < 0 || findOpen(descriptor) != nullptr) {
    logMessage(LogCategory::Net, LogLevel::Error, "Descriptor %d can not be watched: no descriptor, or a connection",
               descriptor);
    return false;
  }
  if (!watchSocket(descriptor, reading, writing)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not watch descriptor %d, error %d", descriptor,
               lastSocketError());
    return false;
  }
  DescriptorWatch& watch = watches_[descriptor];
  watch.reading = reading;
  watch.writing = writing;
  watch.serial = ++watchSerial_;
  watch.handler = std::make_shared<DescriptorHandler>(std::move(handler));
  return true;
}

bool NetManager::changeDescriptor(int descriptor, bool reading, bool writing) {
  const auto at = watches_.find(descriptor);
  if (at == watches_.end()) return false;
  if (!watchSocket(descriptor, reading, writing)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not watch descriptor %d, error %d", descriptor,
               lastSocketError());
    return false;
  }
  at->second.reading = reading;
  at->second.writing = writing;
  return true;
}

void NetManager::unwatchDescriptor(int descriptor) {
  const auto at = watches_.find(descriptor);
  if (at == watches_.end()) return;
  loop_.unwatch(descriptor);
  watches_.erase(at);
}

void NetManager::dispatchDescriptors() {
  if (descriptorsReady_.empty()) return;
  // A handler may run passes of its own, which refill descriptorsReady_:
  // this dispatch works on its own list.
  std::vector<DescriptorReady> ready;
  ready.swap(descriptorsReady_);
  for (const DescriptorReady& found : ready) {
    const auto at = watches_.find(found.descriptor);
    // Unwatched, or watched anew, since the wait.
    if (at == watches_.end() || at->second.serial != found.serial) continue;
    const DescriptorWatch& watch = at->second;
    if (!watch.reading && !watch.writing) continue;
    DescriptorEvents events = found.events;
    // A change since the wait narrows what is reported.
    events.readable = events.readable && watch.reading;
    events.writable = events.writable && watch.writing;
    if (!events.readable && !events.writable && !events.trouble) continue;
    const std::shared_ptr<DescriptorHandler> handler = watch.handler;
    (*handler)(found.descriptor, events);
  }
  // Keeps the storage for the next pass unless a nested pass took over.
  ready.clear();
  if (descriptorsReady_.empty()) descriptorsReady_.swap(ready);
}
