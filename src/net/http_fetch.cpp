// The outgoing connection to a web host (name look-up and a non-blocking
// connect whose wait keeps serving the clients) and the document fetch on
// it (an HTTP/1.0 request, then every byte until the host closes, bounded
// in time and size, its status line and headers taken off).
#include "net/http_fetch.h"

#include "common/timer.h"
#include "net/http_request.h"
#include "net/net_manager.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

bool HttpFetch::outgoingOpen() const { return opened_ && net_.removalCount() == removalsAtOpen_; }

bool HttpFetch::connectToHost() {
  if (outgoingOpen()) disconnectOutgoing();
  opened_ = false;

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
    net_.closeSocket(outgoing_);
    outgoing_ = -1;
    return false;
  }
  net_.addConnection(outgoing_, address, false);
  opened_ = true;
  removalsAtOpen_ = net_.removalCount();
  logMessage(LogCategory::Net, LogLevel::Info, "Connection is opened to the host: %s", remoteHost_.c_str());
  return true;
}

void HttpFetch::disconnectOutgoing() {
  net_.removeConnection(outgoing_);
  outgoing_ = -1;
}

bool HttpFetch::finishConnect(const sockaddr_in& address) {
  const ConnectStatus status = startConnect(outgoing_, address);
  bool failed = status == ConnectStatus::Failed;
  if (status == ConnectStatus::InProgress) {
    // Until the connect ends the socket is no connection: it is watched for
    // writing alone, which the kernel reports when the connect succeeds or
    // fails. A socket that cannot be watched (logged) is given up.
    bool ended = false;
    failed = !net_.watchDescriptor(outgoing_, false, true, [&ended](int, DescriptorEvents) { ended = true; });
    const Timer waited;
    while (!failed && !ended && waited.elapsed() < kConnectTimeoutMs) net_.runWaitPass(kPassWait);
    net_.unwatchDescriptor(outgoing_);
    if (!failed && !ended) {
      logMessage(LogCategory::Net, LogLevel::Warning, "Connect to the host %s timed out", remoteHost_.c_str());
      return false;
    }
  }
  if (failed || connectError(outgoing_) != 0) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Could not connect to the host: %s", remoteHost_.c_str());
    return false;
  }
  return true;
}

bool HttpFetch::fetchDocument(std::string url) {
  const std::string request = documentRequest(url, remoteHost_);
  net_.connection(outgoing_).output.append(request.data(), request.size());
  net_.watchForWriting(outgoing_);
  download_ = Download{std::move(url)};
  statusLine_.clear();

  // Draining every pass keeps the input below the manager's input cap, so
  // a host that streams is never paused by it and the fetch ends at its
  // close.
  const Timer waited;
  bool closedByHost = true;
  while (!net_.connection(outgoing_).closed) {
    if (download_.answer.shape() == HttpAnswer::Shape::Overlong) {
      // Nothing more of this answer can be used.
      net_.removeConnection(outgoing_);
      closedByHost = false;
      break;
    }
    if (waited.elapsed() >= kFetchTimeoutMs) {
      logMessage(LogCategory::Net, LogLevel::Warning, "Document %s timed out", download_.url.c_str());
      net_.removeConnection(outgoing_);
      closedByHost = false;
      break;
    }
    net_.runWaitPass(kPassWait);
    drainDocument();
  }
  finishAnswer();
  if (closedByHost && download_.answer.shape() != HttpAnswer::Shape::Overlong) {
    logMessage(LogCategory::Net, LogLevel::Info, "Document downloaded %s", download_.url.c_str());
  }
  return !download_.answer.refused();
}

std::string HttpFetch::takeDocument() {
  drainDocument();
  net_.eraseConnection(outgoing_);
  std::string document = std::move(download_.answer.document());
  download_ = Download{};
  return document;
}

void HttpFetch::drainDocument() {
  Connection* record = net_.findConnection(outgoing_);
  if (record == nullptr) return;
  {
    BusyGuard guard(record->input.busy());
    const auto unread = record->input.unread();
    if (unread.empty()) return;
    download_.answer.take(std::string_view(reinterpret_cast<const char*>(unread.data()), unread.size()));
    record->input.skip(unread.size());
  }
  reportAnswer();
}

void HttpFetch::finishAnswer() {
  download_.answer.finish();
  statusLine_ = download_.answer.statusLine();
  reportAnswer();
}

void HttpFetch::reportAnswer() {
  const HttpAnswer& answer = download_.answer;
  const char* url = download_.url.c_str();
  if (answer.cut() && !download_.cutReported) {
    download_.cutReported = true;
    logMessage(LogCategory::Net, LogLevel::Warning, "Document %s is longer than %zu bytes; the rest is dropped", url,
               kDocumentMaxBytes);
  }
  if (!answer.refused() || download_.refusalReported) return;
  download_.refusalReported = true;
  if (answer.shape() == HttpAnswer::Shape::Overlong) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Document %s has a header block longer than %zu bytes", url,
               HttpAnswer::kHeaderBlockMaxBytes);
  } else {
    logMessage(LogCategory::Net, LogLevel::Warning, "Document %s answered %s", url,
               shownLine(answer.statusLine()).c_str());
  }
}
