// HttpFetch: the one outgoing connection to a web host at a time, and the
// minimal document fetch on it: an HTTP/1.0 GET that names the URL's host
// (documentRequest()), then every byte the host sends until it closes. An
// answer that begins with a status line has it and its headers taken off
// (HttpAnswer), and a status other than 2xx fails the fetch; an answer
// without one is the document as it came, as a host answering the
// one-line request form sends it.
//
// Everything runs on the event loop, and nothing here waits: the name is
// looked up by a NameResolver, the connect is non-blocking, and the socket
// is watched on the loop with a handler of the fetch's own that sends the
// request and reads the answer. Each step ends in a callback from the
// loop, never from within the call that started it, so the lobby goes on
// serving its clients between the steps. The look-up, the connect and the
// document are each bounded by a timer of the loop, on the loop's clock.
//
// The socket is the fetch's own, not a record of the network manager: it
// takes no client slot, does not count as an address, and is never listed
// for the lobby. It is logged like a connection all the same ("Connection
// added socket %d, ip %s" and "Connection removed; socket %d, ip %s").
// What it reads goes straight into the answer, whose document and header
// block are bounded (kDocumentMaxBytes, HttpAnswer::kHeaderBlockMaxBytes).
//
// The master-list exchange owns the server's fetch; tests make their own.
// The fetch uses its loop and resolver, owns neither, and must not outlive
// them; destroying it abandons what runs, without a callback. Single
// thread: the loop's.
#pragma once

#include "common/socket_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "net/http_answer.h"
#include "net/name_resolver.h"
#include "net/timer_queue.h"

class EventLoop;
struct PollEvent;

class HttpFetch {
 public:
  // Called when a step has ended: true when it succeeded.
  using Done = std::function<void(bool ok)>;

  // The web hosts of the master list answer plain HTTP.
  static constexpr uint16_t kDefaultRemotePort = 80;
  // A name the name service has not answered within this time counts as
  // not found; a system resolver gives up on a silent server after about
  // as long (two tries of 5 s).
  static constexpr int64_t kLookupTimeoutMs = 10000;
  // A web host that does not take the connection within this time is given
  // up.
  static constexpr int64_t kConnectTimeoutMs = 5000;
  // A document that has not ended (host closed) within this time ends here.
  static constexpr int64_t kFetchTimeoutMs = 10000;
  // The master list's documents are a few lines; more is kept no further.
  // The header block of an answer is bounded apart from this
  // (HttpAnswer::kHeaderBlockMaxBytes).
  static constexpr size_t kDocumentMaxBytes = 64 * 1024;
  // One receive takes at most this much, and one ready report at most
  // kReceivesPerReport receives, so a host that streams without end gets
  // a bounded share of each pass.
  static constexpr size_t kReceiveBytes = 4096;
  static constexpr int kReceivesPerReport = 16;

  HttpFetch(EventLoop& loop, NameResolver& resolver) : loop_(loop), resolver_(&resolver) {}
  ~HttpFetch();
  HttpFetch(const HttpFetch&) = delete;
  HttpFetch& operator=(const HttpFetch&) = delete;

  // Look-ups go to resolver from the next connectToHost() on.
  void useResolver(NameResolver& resolver) { resolver_ = &resolver; }

  // Connects to remoteHost on remotePort (first IPv4 address of the name),
  // first removing the outgoing connection when outgoingOpen(). done(true)
  // once connected ("Connection is opened to the host: %s"); done(false)
  // after one logged failure: the name not found or its look-up timed out,
  // no socket, the connect refused or timed out. A failed connect leaves
  // no socket open.
  // REQUIRES: !busy().
  void connectToHost(Done done);
  // Removes the outgoing connection when open; outgoing() becomes -1.
  void disconnectOutgoing();
  // Sends documentRequest(url, remoteHost()) on the outgoing connection and
  // reads until the host closes it ("Document downloaded %s"), or at most
  // kFetchTimeoutMs, after which the connection is removed (a Warning line
  // instead). The answer's document keeps at most kDocumentMaxBytes.
  // done(false), with one Warning line, when the answer's status is not
  // 2xx (the line gives the status line) or its header block is longer
  // than its bound (the fetch ends there, removing the connection);
  // done(true) otherwise, and the caller judges takeDocument().
  // REQUIRES: outgoingOpen() and !busy().
  void fetchDocument(std::string url, Done done);
  // The fetched document (without the status line and headers when the
  // answer had them, else every byte kept, unchanged). Call in or after
  // the fetch's callback; the next fetch starts empty. For a refused status
  // it is the host's own page; for an overlong header block it is empty.
  std::string takeDocument();
  // The status line of the last fetch's answer, without its line end and
  // not escaped; empty when the answer had none. Kept until the next
  // fetchDocument().
  const std::string& statusLine() const { return statusLine_; }

  // Ends whatever step runs without calling its callback, and removes the
  // outgoing connection. Safe at any time, from any callback.
  void abandon();
  // A look-up, connect or fetch is running.
  bool busy() const { return phase_ != Phase::Idle && phase_ != Phase::Open; }

  // The socket of the outgoing connection while one is open or being
  // made; -1 otherwise.
  int outgoing() const { return socket_; }
  // Set by a successful connectToHost(); cleared when the connection ends
  // (the host closed it, a time-out, disconnectOutgoing(), the next
  // connect).
  bool outgoingOpen() const { return phase_ == Phase::Open || phase_ == Phase::Fetching; }
  // The host and port of the next connectToHost(); the master-list code
  // sets them before each connect.
  const std::string& remoteHost() const { return remoteHost_; }
  void setRemoteHost(std::string host) { remoteHost_ = std::move(host); }
  uint16_t remotePort() const { return remotePort_; }
  void setRemotePort(uint16_t port) { remotePort_ = port; }

 private:
  enum class Phase {
    Idle,        // no connection
    LookingUp,   // waiting for the resolver
    Connecting,  // connect in progress, the socket watched for writing
    Open,        // connected, nothing asked yet
    Fetching,    // the request sent (or being sent), the answer read
  };

  void onLookedUp(bool found, in_addr address);
  void onLookupTimeout();
  void beginConnect(in_addr address);
  void onReady(const PollEvent& event);
  void onConnectEnded();
  void onConnectTimeout();
  void connected();
  // Sends what is left of the request; false when the send failed.
  bool sendRequest();
  // Receives what is there; true when the answer has ended (the host
  // closed, a receive failed, or the header block is overlong).
  bool receiveAnswer();
  void onFetchTimeout();
  // Ends the fetch: the answer is finished, the connection removed (when
  // byHost, the host closed it), the callback called with the result.
  void endFetch(bool byHost);
  // Ends the connect: success or one logged failure, then the callback.
  void endConnect(bool ok);
  // Logs the removal, unwatches and closes the socket.
  void closeConnection();
  void cancelTimer();
  // Calls done once, after the fetch is ready for its next step.
  static void call(Done done, bool ok) {
    if (done) done(ok);
  }
  // One Warning line each, the first time the answer shows it: a document
  // cut at its cap, a refused status, an overlong header block.
  void reportAnswer();

  // The answer of the fetch in progress on the outgoing connection.
  struct Download {
    std::string url;
    std::string request;
    size_t sent = 0;
    HttpAnswer answer{kDocumentMaxBytes};
    bool cutReported = false;
    bool refusalReported = false;
  };

  EventLoop& loop_;
  NameResolver* resolver_;
  Phase phase_ = Phase::Idle;
  int socket_ = -1;
  sockaddr_in address_{};
  std::unique_ptr<NameLookup> lookup_;
  TimerId timer_ = 0;
  Done done_;
  std::string remoteHost_;
  uint16_t remotePort_ = kDefaultRemotePort;
  std::unique_ptr<Download> download_ = std::make_unique<Download>();
  std::string statusLine_;
  std::array<uint8_t, kReceiveBytes> scratch_{};
};
