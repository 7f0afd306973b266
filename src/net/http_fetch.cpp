// The outgoing connection to a web host (a look-up on the resolver, a
// non-blocking connect watched on the loop) and the document fetch on it
// (an HTTP/1.0 request, then every byte until the host closes, bounded in
// time and size, its status line and headers taken off), all in loop
// callbacks.
#include "net/http_fetch.h"

#include <string_view>

#include "common/ipv4.h"
#include "net/event_loop.h"
#include "net/http_request.h"
#include "net/socket_calls.h"
#include "report/report_manager.h"

HttpFetch::~HttpFetch() { abandon(); }

void HttpFetch::abandon() {
  cancelTimer();
  lookup_.reset();
  done_ = nullptr;
  if (socket_ >= 0) closeConnection();
  phase_ = Phase::Idle;
}

void HttpFetch::cancelTimer() {
  loop_.cancel(timer_);
  timer_ = 0;
}

void HttpFetch::connectToHost(Done done) {
  if (outgoingOpen()) disconnectOutgoing();
  done_ = std::move(done);
  phase_ = Phase::LookingUp;
  timer_ = loop_.runAfter(kLookupTimeoutMs, [this] { onLookupTimeout(); });
  lookup_ = resolver_->lookUp(remoteHost_, loop_, [this](bool found, in_addr address) { onLookedUp(found, address); });
}

void HttpFetch::onLookupTimeout() {
  timer_ = 0;
  lookup_.reset();
  logMessage(LogCategory::Net, LogLevel::Warning, "Look-up of the host %s timed out", remoteHost_.c_str());
  endConnect(false);
}

void HttpFetch::onLookedUp(bool found, in_addr address) {
  cancelTimer();
  // Destroying the look-up from its own answer is allowed.
  lookup_.reset();
  if (!found) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not find host: %s", remoteHost_.c_str());
    endConnect(false);
    return;
  }
  beginConnect(address);
}

void HttpFetch::beginConnect(in_addr address) {
  socket_ = openStreamSocket();
  if (socket_ < 0) {
    logMessage(LogCategory::Net, LogLevel::Error, "Could not open socket for host: %s", remoteHost_.c_str());
    endConnect(false);
    return;
  }
  address_ = sockaddr_in{};
  address_.sin_family = AF_INET;
  address_.sin_port = htons(remotePort_);
  address_.sin_addr = address;
  const ConnectStatus status = ::startConnect(socket_, address_);
  if (status == ConnectStatus::Connected) {
    connected();
    return;
  }
  // Until the connect ends the socket is watched for writing alone, which
  // the kernel reports when the connect succeeds or fails.
  if (status == ConnectStatus::Failed ||
      !loop_.watch(socket_, false, true, [this](const PollEvent& event) { onReady(event); })) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Could not connect to the host: %s", remoteHost_.c_str());
    endConnect(false);
    return;
  }
  phase_ = Phase::Connecting;
  timer_ = loop_.runAfter(kConnectTimeoutMs, [this] { onConnectTimeout(); });
}

void HttpFetch::onReady(const PollEvent& event) {
  if (phase_ == Phase::Connecting) {
    onConnectEnded();
    return;
  }
  if (phase_ != Phase::Fetching) return;
  if (event.writable && download_->sent < download_->request.size()) {
    // A failed send: the receive below sees the failure too.
    sendRequest();
  }
  if ((event.readable || event.trouble) && receiveAnswer()) endFetch(true);
}

void HttpFetch::onConnectEnded() {
  cancelTimer();
  if (connectError(socket_) != 0) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Could not connect to the host: %s", remoteHost_.c_str());
    endConnect(false);
    return;
  }
  connected();
}

void HttpFetch::onConnectTimeout() {
  timer_ = 0;
  logMessage(LogCategory::Net, LogLevel::Warning, "Connect to the host %s timed out", remoteHost_.c_str());
  endConnect(false);
}

void HttpFetch::connected() {
  // Watched for nothing until a fetch asks: a host that closes meanwhile is
  // found by the fetch's first receive.
  if (!loop_.watched(socket_)) {
    loop_.watch(socket_, false, false, [this](const PollEvent& event) { onReady(event); });
  } else {
    loop_.change(socket_, false, false);
  }
  logMessage(LogCategory::Net, LogLevel::Info, "Connection added socket %d, ip %s", socket_,
             dottedText(address_).c_str());
  logMessage(LogCategory::Net, LogLevel::Info, "Connection is opened to the host: %s", remoteHost_.c_str());
  endConnect(true);
}

void HttpFetch::endConnect(bool ok) {
  if (ok) {
    phase_ = Phase::Open;
  } else {
    // Never opened, so never logged as a connection.
    if (socket_ >= 0) {
      loop_.unwatch(socket_);
      closeDescriptor(socket_);
      socket_ = -1;
    }
    phase_ = Phase::Idle;
  }
  call(std::exchange(done_, nullptr), ok);
}

void HttpFetch::disconnectOutgoing() {
  if (!outgoingOpen()) return;
  cancelTimer();
  done_ = nullptr;
  closeConnection();
  phase_ = Phase::Idle;
}

void HttpFetch::closeConnection() {
  if (phase_ == Phase::Open || phase_ == Phase::Fetching) {
    logMessage(LogCategory::Net, LogLevel::Info, "Connection removed; socket %d, ip %s", socket_,
               dottedText(address_).c_str());
  }
  loop_.unwatch(socket_);
  if (!closeDescriptor(socket_)) {
    logMessage(LogCategory::Net, LogLevel::Error, "Not correct closing for the socket %d, error:%d", socket_,
               lastSocketError());
  }
  socket_ = -1;
}

void HttpFetch::fetchDocument(std::string url, Done done) {
  download_ = std::make_unique<Download>();
  download_->request = documentRequest(url, remoteHost_);
  download_->url = std::move(url);
  statusLine_.clear();
  done_ = std::move(done);
  phase_ = Phase::Fetching;
  timer_ = loop_.runAfter(kFetchTimeoutMs, [this] { onFetchTimeout(); });
  // Sent at once where the kernel takes it, which it nearly always does;
  // the rest waits for the socket to be writable.
  sendRequest();
  loop_.change(socket_, true, download_->sent < download_->request.size());
}

bool HttpFetch::sendRequest() {
  Download& download = *download_;
  const auto* bytes = reinterpret_cast<const uint8_t*>(download.request.data());
  const TransferResult result =
      sendSome(socket_, std::span<const uint8_t>(bytes + download.sent, download.request.size() - download.sent));
  if (result.status == TransferStatus::Failed) {
    // Nothing more goes out; the host's close or reset ends the fetch.
    download.sent = download.request.size();
    logMessage(LogCategory::Net, LogLevel::Error, "Could not send data to socket %d", socket_);
    return false;
  }
  download.sent += result.count;
  if (download.sent == download.request.size() && phase_ == Phase::Fetching) loop_.change(socket_, true, false);
  return true;
}

bool HttpFetch::receiveAnswer() {
  for (int receive = 0; receive < kReceivesPerReport; ++receive) {
    const TransferResult result = receiveSome(socket_, scratch_);
    if (result.status == TransferStatus::NothingNow) return false;
    if (result.status != TransferStatus::Done) return true;
    download_->answer.take(std::string_view(reinterpret_cast<const char*>(scratch_.data()), result.count));
    reportAnswer();
    // Nothing more of this answer can be used.
    if (download_->answer.shape() == HttpAnswer::Shape::Overlong) return true;
  }
  return false;
}

void HttpFetch::onFetchTimeout() {
  timer_ = 0;
  // What has arrived by now is the document.
  receiveAnswer();
  logMessage(LogCategory::Net, LogLevel::Warning, "Document %s timed out", download_->url.c_str());
  endFetch(false);
}

void HttpFetch::endFetch(bool byHost) {
  cancelTimer();
  closeConnection();
  phase_ = Phase::Idle;
  Download& download = *download_;
  download.answer.finish();
  statusLine_ = download.answer.statusLine();
  reportAnswer();
  const bool overlong = download.answer.shape() == HttpAnswer::Shape::Overlong;
  if (byHost && !overlong) {
    logMessage(LogCategory::Net, LogLevel::Info, "Document downloaded %s", download.url.c_str());
  }
  call(std::exchange(done_, nullptr), !download.answer.refused());
}

std::string HttpFetch::takeDocument() {
  std::string document = std::move(download_->answer.document());
  download_->answer.document().clear();
  return document;
}

void HttpFetch::reportAnswer() {
  Download& download = *download_;
  const HttpAnswer& answer = download.answer;
  const char* url = download.url.c_str();
  if (answer.cut() && !download.cutReported) {
    download.cutReported = true;
    logMessage(LogCategory::Net, LogLevel::Warning, "Document %s is longer than %zu bytes; the rest is dropped", url,
               kDocumentMaxBytes);
  }
  if (!answer.refused() || download.refusalReported) return;
  download.refusalReported = true;
  if (answer.shape() == HttpAnswer::Shape::Overlong) {
    logMessage(LogCategory::Net, LogLevel::Warning, "Document %s has a header block longer than %zu bytes", url,
               HttpAnswer::kHeaderBlockMaxBytes);
  } else {
    logMessage(LogCategory::Net, LogLevel::Warning, "Document %s answered %s", url,
               shownLine(answer.statusLine()).c_str());
  }
}
