// The document fetch on the outgoing connection: one request line, then
// every byte the host sends until it closes (bounded in time and size).
#include <algorithm>

#include "common/timer.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

bool NetManager::fetchDocument(std::string url) {
  const std::string request = "GET " + url + "\n";
  connection(outgoing_).output.append(request.data(), request.size());
  watchForWriting(outgoing_);
  download_ = Download{std::move(url), {}, false};

  // Draining every pass keeps the input below kInputCapBytes, so a host
  // that streams is never paused by the cap and the fetch ends at its close.
  const Timer waited;
  while (!connection(outgoing_).closed) {
    if (waited.elapsed() >= kFetchTimeoutMs) {
      logMessage(LogCategory::Net, LogLevel::Warning, "Document %s timed out", download_.url.c_str());
      removeConnection(outgoing_);
      return true;
    }
    runWaitPass();
    drainDocument();
  }
  logMessage(LogCategory::Net, LogLevel::Info, "Document downloaded %s", download_.url.c_str());
  return true;
}

std::string NetManager::takeDocument() {
  drainDocument();
  eraseConnection(outgoing_);
  std::string document = std::move(download_.bytes);
  download_ = Download{};
  return document;
}

void NetManager::drainDocument() {
  Connection* record = findConnection(outgoing_);
  if (record == nullptr) return;
  size_t dropped = 0;
  {
    BusyGuard guard(record->input.busy());
    const auto unread = record->input.unread();
    if (unread.empty()) return;
    const size_t kept = std::min(unread.size(), kDocumentMaxBytes - download_.bytes.size());
    download_.bytes.append(reinterpret_cast<const char*>(unread.data()), kept);
    dropped = unread.size() - kept;
    record->input.skip(unread.size());
  }
  if (dropped > 0 && !download_.cut) {
    download_.cut = true;
    logMessage(LogCategory::Net, LogLevel::Warning, "Document %s is longer than %zu bytes; the rest is dropped",
               download_.url.c_str(), kDocumentMaxBytes);
  }
}
