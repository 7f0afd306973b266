// HttpFetch: the one outgoing connection to a web host at a time, and the
// minimal document fetch on it: an HTTP/1.0 GET that names the URL's host
// (documentRequest()), then every byte the host sends until it closes. An
// answer that begins with a status line has it and its headers taken off
// (HttpAnswer), and a status other than 2xx fails the fetch; an answer
// without one is the document as it came, as a host answering the
// one-line request form sends it.
//
// While open, the connection is an ordinary record of the NetManager's
// table: it is watched for reading, counts in connectionCount(), sets
// lastAdded() and is logged like any other ("Connection added socket %d,
// ip %s"); the admission rules of the listener do not apply to it. While a
// connect or a fetch waits, the fetch runs the manager's wait passes, so
// clients are still served; no frame is handled until the caller returns.
// Both waits are bounded in time, so a silent host stalls the lobby for
// seconds only.
//
// The ServerManager owns the one instance of the server, beside the
// NetManager it uses, because the registration at start-up, each renewal
// and the unregistration at the end all run on it; tests make their own.
// The fetch uses its NetManager, does not own it, and must not outlive it.
// Single thread: the server thread.
#pragma once

#include "common/socket_address.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "net/http_answer.h"

class NetManager;

class HttpFetch {
 public:
  // The web hosts of the master list answer plain HTTP.
  static constexpr uint16_t kDefaultRemotePort = 80;
  // A web host that does not take the connection within this time is given
  // up; no frame is handled while a connect waits.
  static constexpr int64_t kConnectTimeoutMs = 5000;
  // A document that has not ended (host closed) within this time ends here.
  static constexpr int64_t kFetchTimeoutMs = 10000;
  // The master list's documents are a few lines; more is kept no further.
  // The header block of an answer is bounded apart from this
  // (HttpAnswer::kHeaderBlockMaxBytes).
  static constexpr size_t kDocumentMaxBytes = 64 * 1024;
  // Each pass of a connect or fetch wait waits at most this long (100 ms in
  // 100 us units), so the waits do not spin.
  static constexpr int kPassWait = 1000;

  explicit HttpFetch(NetManager& net) : net_(net) {}
  HttpFetch(const HttpFetch&) = delete;
  HttpFetch& operator=(const HttpFetch&) = delete;

  // Connects to remoteHost on remotePort (first IPv4 address of the name),
  // first removing the outgoing connection when outgoingOpen(). Waits at
  // most kConnectTimeoutMs, running wait passes meanwhile. On success the
  // connection is an open record under outgoing() and outgoingOpen() is
  // set; on failure (logged) nothing is recorded or counted.
  bool connectToHost();
  // Removes the outgoing connection; outgoing() becomes -1.
  void disconnectOutgoing();
  // Sends documentRequest(url, remoteHost()) on the outgoing connection
  // and runs passes until the host closes it ("Document downloaded %s"),
  // or at most kFetchTimeoutMs, after which the connection is removed (a
  // Warning line instead). Every pass moves what arrived into the answer,
  // whose document keeps at most kDocumentMaxBytes. False, with one
  // Warning line, when the answer's status is not 2xx (the line gives the
  // status line) or its header block is longer than its bound (the fetch
  // ends there, removing the connection); true otherwise, and the caller
  // judges the document.
  // REQUIRES: a successful connectToHost() since the last takeDocument().
  bool fetchDocument(std::string url);
  // The fetched document (without the status line and headers when the
  // answer had them, else every byte kept, unchanged), erasing the
  // outgoing record from the table. Call right after fetchDocument(). For
  // a refused status it is the host's own page; for an overlong header
  // block it is empty.
  std::string takeDocument();
  // The status line of the last fetch's answer, without its line end and
  // not escaped; empty when the answer had none. Kept until the next
  // fetchDocument().
  const std::string& statusLine() const { return statusLine_; }

  // The socket of the last connect attempt, also after its record is gone;
  // -1 before the first and after disconnectOutgoing() or a failed attempt.
  int outgoing() const { return outgoing_; }
  // Set by a successful connectToHost(); cleared by every removal of a
  // connection of the manager, whichever it is, and by the next connect.
  bool outgoingOpen() const;
  // The host and port of the next connectToHost(); the master-list code
  // sets them before each connect.
  const std::string& remoteHost() const { return remoteHost_; }
  void setRemoteHost(std::string host) { remoteHost_ = std::move(host); }
  uint16_t remotePort() const { return remotePort_; }
  void setRemotePort(uint16_t port) { remotePort_ = port; }

 private:
  // Waits for a connect of outgoing_ to address to finish, running passes
  // meanwhile; logs a failure or a time-out.
  bool finishConnect(const sockaddr_in& address);
  // Moves the outgoing record's unread input into the answer, then
  // reports what it newly shows.
  void drainDocument();
  // One Warning line each, the first time the answer shows it: a document
  // cut at its cap, a refused status, an overlong header block.
  void reportAnswer();
  // Ends the answer (what came is all there is) and keeps its status line.
  void finishAnswer();

  // The answer of the fetch in progress on the outgoing connection.
  struct Download {
    std::string url;
    HttpAnswer answer{kDocumentMaxBytes};
    bool cutReported = false;
    bool refusalReported = false;
  };

  NetManager& net_;
  int outgoing_ = -1;
  bool opened_ = false;
  // The manager's removalCount() when the connection opened: any removal
  // since clears outgoingOpen().
  uint64_t removalsAtOpen_ = 0;
  std::string remoteHost_;
  uint16_t remotePort_ = kDefaultRemotePort;
  Download download_;
  std::string statusLine_;
};
