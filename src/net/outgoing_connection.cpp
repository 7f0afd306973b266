// The outgoing connection to a web host: name look-up and a non-blocking
// connect whose wait keeps serving the other connections.
#include <chrono>
#include <thread>

#include "common/timer.h"
#include "net/net_manager.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

bool NetManager::connectToHost() {
  if (outgoingOpen_) disconnectOutgoing();
  outgoingOpen_ = false;

  in_addr hostAddress{};
  if (!resolveIpv4(remoteHost_, hostAddress)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not find host: %s", remoteHost_.c_str());
    return false;
  }
  outgoing_ = openStreamSocket();
  if (outgoing_ < 0) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not open socket for host: %s", remoteHost_.c_str());
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(remotePort_);
  address.sin_addr = hostAddress;
  if (!finishConnect(address)) {
    // Never recorded, so nothing else would close it.
    closeSocket(outgoing_);
    outgoing_ = -1;
    return false;
  }
  addConnection(outgoing_, address);
  outgoingOpen_ = true;
  logMessage(LogCategory::Net, LogLevel::Info, "Connection is opened to the host: %s", remoteHost_.c_str());
  return true;
}

void NetManager::disconnectOutgoing() {
  removeConnection(outgoing_);
  outgoing_ = -1;
}

bool NetManager::finishConnect(const sockaddr_in& address) {
  const ConnectStatus status = startConnect(outgoing_, address);
  if (status == ConnectStatus::Connected) return true;
  bool ready = false;
  if (status == ConnectStatus::InProgress) {
    // Until it has a record, the socket sits in writeSet alone: the wait
    // wakes when the connect ends, and writePass skips it (no open record).
    writeSet_.insert(outgoing_);
    updateInterest(outgoing_);
    const Timer waited;
    while (!ready && waited.elapsed() < kConnectTimeoutMs) {
      runWaitPass();
      ready = readyWrite_.contains(outgoing_);
    }
    writeSet_.erase(outgoing_);
    updateInterest(outgoing_);
    if (!ready) {
      logMessage(LogCategory::Net, LogLevel::Warning, "Connect to the host %s timed out", remoteHost_.c_str());
      return false;
    }
  }
  if (status == ConnectStatus::Failed || connectError(outgoing_) != 0) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Could not connect to the host: %s", remoteHost_.c_str());
    return false;
  }
  return true;
}

void NetManager::runWaitPass() {
  if (!selectPass(kOutgoingPassWait)) {
    // A wait that fails at once would turn the caller's loop into a spin.
    std::this_thread::sleep_for(std::chrono::microseconds(kOutgoingPassWait * 100));
  }
  writePass();
  readPass();
}
