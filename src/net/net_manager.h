// NetManager: owns every socket of the server (the listener, one record per
// client, the outgoing connection to a web host), the connection table with
// each connection's input and output buffers, and the wait backend.
//
// It knows nothing of frames: received bytes are appended to a connection's
// input, where the lobby cuts frames, and whatever the lobby puts into a
// connection's output is sent. Its caller drives it in steps, each loop
// iteration being
//
//   selectPass(wait)   wait for ready sockets (epoll), at most wait x 100 us
//   readPass()         one receive per readable socket, then one accept
//   writePass()        remove slow consumers, one send per writable socket
//   ... the lobby walks takeActiveSockets(): frames, closed records ...
//   purgeClosed()      erase closed records and close their descriptors
//
// Every pass costs in proportion to the sockets that did something, never
// to all of them: the wait reports ready sockets only, output appended in a
// pass is tried by the next write pass without asking the kernel (which is
// asked to watch writing only for a socket whose send came up short), the
// lobby walks only the connections that received, were added or were
// removed since its last walk (or still hold a frame), and the purge visits
// only the records closed since the last one. Thousands of idle
// connections therefore cost memory, not time.
//
// One client never stops or stalls the server: sockets are non-blocking, a
// failed send or receive removes that connection only, both buffers are
// capped (kInputCapBytes by not reading, kOutputCapBytes by removing the
// connection), and a client that vanished without closing is ended by TCP
// keepalive after 35 s of silence. A removed connection keeps its
// record, marked closed, until purgeClosed(), and keeps its descriptor open
// (shut down) until then too, so an accept in a later pass of the same
// iteration cannot reuse its number.
//
// The outgoing connection to a web host (the master list) is one more
// record of the table, opened by connectToHost() and used for one document
// fetch. While a connect or a fetch waits, the manager runs its own passes,
// so clients are still served (and accepted while accepting is set); no
// frame is handled until the caller returns to the main loop. Both waits
// are bounded in time, so a silent host stalls the lobby for seconds only.
//
// Single thread: every operation runs on the server thread. The buffers'
// busy flags are the only locks. Tests may make instances of their own; the
// server uses netManager().
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/connection.h"
#include "net/poller.h"
#include "net/server_version.h"
#include "net/socket_set.h"

// Orders sockets as unsigned values, so -1 sorts after every real socket.
struct SocketOrder {
  bool operator()(int a, int b) const { return static_cast<unsigned>(a) < static_cast<unsigned>(b); }
};

class NetManager {
 public:
  using ConnectionTable = std::map<int, Connection, SocketOrder>;

  // Every receive reads into one preallocated buffer of this size.
  static constexpr size_t kReceiveScratchBytes = 64000;
  // A connection holding more unread input than this is not read until the
  // server consumed it below the cap; TCP then slows the sender down.
  static constexpr size_t kInputCapBytes = 256 * 1024;
  // A connection with more queued output than this is a slow consumer: it
  // is removed on the next write pass and further output to it is dropped.
  static constexpr size_t kOutputCapBytes = 4 * 1024 * 1024;
  // The frame length field is 16 bits and counts its 3 header bytes.
  static constexpr int kMaxFramePayloadBytes = 65532;
  // Until the server sets its limit from the command line.
  static constexpr int kDefaultMaxConnections = 16;
  // The web hosts of the master list answer plain HTTP.
  static constexpr uint16_t kDefaultRemotePort = 80;
  // A web host that does not take the connection within this time is given
  // up; no frame is handled while a connect waits.
  static constexpr int64_t kConnectTimeoutMs = 5000;
  // A document that has not ended (host closed) within this time ends here.
  static constexpr int64_t kFetchTimeoutMs = 10000;
  // An emptied input gives its storage back once the lobby has cut its
  // last frame (only senders have input). An emptied output keeps storage up to kMaxKeptOutputBytes until
  // releaseKeptStorage(), so a member that gets frames pass after pass does
  // not allocate and grow its buffer for every send, while an idle
  // connection, once the server is quiet, costs no buffer storage at all.
  static constexpr size_t kKeptBufferBytes = 0;
  static constexpr size_t kMaxKeptOutputBytes = 64 * 1024;
  // The master list's documents are a few lines; more is kept no further.
  static constexpr size_t kDocumentMaxBytes = 64 * 1024;
  // Each pass of a connect or fetch wait waits at most this long (100 ms in
  // 100 us units), so the waits do not spin.
  static constexpr int kOutgoingPassWait = 1000;

  // Accepted clients are probed with TCP keepalive. A client whose network
  // vanished without a close would otherwise stay connected for ever, and
  // keep its address from reconnecting (one connection per address): after
  // kKeepIdleSeconds without traffic it is probed every
  // kKeepIntervalSeconds, and kKeepProbeCount unanswered probes end the
  // connection (20 + 3 x 5 = 35 s of silence), which the lobby then
  // reports as a lost connection.
  static constexpr int kKeepIdleSeconds = 20;
  static constexpr int kKeepIntervalSeconds = 5;
  static constexpr int kKeepProbeCount = 3;
  // Probes are only sent while no output is unacknowledged; output to a dead
  // peer (any notice to its room) would instead be retransmitted for about
  // 15 minutes. Output unacknowledged this long ends the connection too, so
  // a dead peer goes in the same 35 s either way. A live client always acks
  // within seconds; one that has taken nothing for this long while output
  // waits for it (a full receive window) is ended as well.
  static constexpr int kUnacknowledgedLimitMs =
      (kKeepIdleSeconds + kKeepIntervalSeconds * kKeepProbeCount) * 1000;

  NetManager();
  // Closes whatever descriptors are still open, without logging; shutdown()
  // is the orderly end.
  ~NetManager();
  NetManager(const NetManager&) = delete;
  NetManager& operator=(const NetManager&) = delete;

  // initialize(), then the "Supported server version is %s" line.
  bool startNetwork();
  // Starts the socket layer: raises the open-file limit (raiseOpenFileLimit)
  // and opens the wait backend. A failure is Fatal.
  bool initialize();
  // Opens the listener on listenPort (0: the kernel chooses; listenPort then
  // becomes the bound port), with the backlog maxConnections, empties the
  // table and the sets and adds the listener's own record.
  bool openListener();

  // Waits at most wait x 100 microseconds for ready sockets and records them
  // in readyRead and readyWrite. Sockets whose output was appended since the
  // last pass are ready for writing without asking the kernel, and with any
  // of them the wait only looks (0). Resumes reading on connections whose
  // input fell below the cap. With nothing watched and nothing to send it
  // yields once and returns at once. An interrupting signal counts as a
  // time-out. False only when the wait failed.
  bool selectPass(int wait);
  // Receives once on each ready socket in ascending order (a lost peer
  // removes its connection), then accepts one pending connection when the
  // listener is ready and accepting is set. Cost O(ready log n). Always
  // true: a failed accept is logged and the pass goes on.
  bool readPass();
  // Removes connections whose output exceeds kOutputCapBytes, then sends
  // once on each ready socket that has output, in ascending order. A failed
  // send removes that connection only. Cost O(ready log n). Always true.
  bool writePass();
  // While set, output appended since the last pass waits (selectPass()
  // leaves it for a later pass), so that the frames of several passes leave
  // in one send per socket. Output the kernel is watched for is sent
  // whenever it has room, held or not.
  void setHoldingOutput(bool on) { holdingOutput_ = on; }

  // Gives back the storage that emptied outputs kept. Cost O(outputs
  // emptied since the last call).
  void releaseKeptStorage();

  // Erases every closed record and closes its descriptor. Cost O(records
  // closed since the last purge, log n).
  void purgeClosed();

  // Moves into sockets (ascending, without repeats) every socket that
  // received, was added or was removed since the last call, or was marked
  // with markActive(); some may be closed or gone by now. A connection not
  // listed has no new input and no change of state, so a walk over the
  // table may skip it. Cost O(listed log listed).
  void takeActiveSockets(std::vector<int>& sockets);
  // Lists socket for the next takeActiveSockets(), for a connection whose
  // input still holds work.
  void markActive(int socket);

  // Queues a frame: its 16-bit little-endian length (counting the 3 header
  // bytes), type and payload. A null payload or length 0 queues the 3-byte
  // header alone. Nothing happens when socket has no open record, when its
  // output is over the cap, or when length is negative or above
  // kMaxFramePayloadBytes (logged: such a frame cannot be encoded).
  void queueFrame(int socket, uint8_t type, const void* payload, int length);
  // Appends complete frame bytes to socket's output as they are (relays).
  // False, and nothing appended, when socket has no open record or its
  // output is over the cap.
  bool appendOutput(int socket, std::span<const uint8_t> bytes);
  // Watches socket for writing, for code that appended to its output; also
  // marks it a slow consumer when its output is over the cap. Nothing for a
  // socket without an open record.
  void watchForWriting(int socket);

  // Records and watches a connection (reusing a record that a find-or-insert
  // made under socket), makes the socket non-blocking and counts it.
  void addConnection(int socket, const sockaddr_in& address);
  // Stops watching socket, shuts it down and marks its record closed; the
  // descriptor is closed by purgeClosed() or eraseConnection(). Nothing for
  // a socket without an open record, so a connection is counted out once.
  void removeConnection(int socket);
  // Erases socket's record now, closing its descriptor when still open, for
  // code that is done with a record before the purge (the document fetch).
  // REQUIRES: the record is closed.
  void eraseConnection(int socket);
  // Removes every open connection in ascending socket order, purges, stops
  // the wait backend and logs "Network manager is destroyed".
  void shutdown();

  // The record of socket, or null; never creates one. O(1) for a
  // descriptor; inline, as every delivered frame starts with it.
  Connection* findConnection(int socket) {
    if (socket < 0) return findNegativeKey(socket);
    const auto slot = static_cast<size_t>(socket);
    return slot < bySocket_.size() ? bySocket_[slot] : nullptr;
  }
  // The record of socket, creating a closed, empty one when absent (which
  // the next purge erases).
  Connection& connection(int socket);
  // The sockets added since the last call, ascending and without repeats,
  // the listener left out; some may be closed or gone by now.
  std::vector<int> takeAddedSockets();

  // The table, for walks and look-ups; records are added and erased only
  // through the manager, which keeps its index of them.
  const ConnectionTable& connections() const { return connections_; }
  size_t tableSize() const { return connections_.size(); }

  uint16_t listenPort() const { return listenPort_; }
  void setListenPort(uint16_t port) { listenPort_ = port; }
  int maxConnections() const { return maxConnections_; }
  void setMaxConnections(int limit) { maxConnections_ = limit; }
  bool accepting() const { return accepting_; }
  void setAccepting(bool on);
  int listener() const { return listener_; }
  // The listener's record, or null before openListener().
  const Connection* listenerRecord() const;
  int connectionCount() const { return connectionCount_; }
  int lastAdded() const { return lastAdded_; }

  // What is watched (for writing: sockets whose last send came up short),
  // and what the last selectPass() found ready.
  const SocketSet& readSet() const { return readSet_; }
  const SocketSet& writeSet() const { return writeSet_; }
  const SocketSet& readyRead() const { return readyRead_; }
  const SocketSet& readyWrite() const { return readyWrite_; }

  // Connects to remoteHost on remotePort (first IPv4 address of the name),
  // first removing an outgoing connection that is still open. Waits at most
  // kConnectTimeoutMs, running passes meanwhile. On success the connection
  // is an open record under outgoing() and outgoingOpen() is set; on
  // failure (logged) nothing is recorded or counted.
  bool connectToHost();
  // Removes the outgoing connection; outgoing() becomes -1.
  void disconnectOutgoing();
  // Sends "GET " + url + "\n" on the outgoing connection and runs passes
  // until the host closes it ("Document downloaded"), or at most
  // kFetchTimeoutMs, after which the connection is removed (a Warning line
  // instead). Every pass moves what arrived into the document,
  // keeping at most kDocumentMaxBytes. Always true; the caller judges the
  // document.
  bool fetchDocument(std::string url);
  // The fetched document (every byte kept, unchanged), erasing the outgoing
  // record from the table. Call right after fetchDocument().
  std::string takeDocument();

  // The outgoing connection's state; remoteHost and remotePort are set by
  // the master-list code before each connect.
  int outgoing() const { return outgoing_; }
  void setOutgoing(int socket) { outgoing_ = socket; }
  bool outgoingOpen() const { return outgoingOpen_; }
  void setOutgoingOpen(bool open) { outgoingOpen_ = open; }
  const std::string& remoteHost() const { return remoteHost_; }
  void setRemoteHost(std::string host) { remoteHost_ = std::move(host); }
  uint16_t remotePort() const { return remotePort_; }
  void setRemotePort(uint16_t port) { remotePort_ = port; }

 private:
  Connection* findOpen(int socket) {
    Connection* record = findConnection(socket);
    return record != nullptr && !record->closed ? record : nullptr;
  }
  // A table key below 0 has no descriptor and no index entry.
  Connection* findNegativeKey(int socket);
  // Sets the listener's options, binds and listens; logs the failing step.
  bool prepareListener();
  // Empties the table and every set, as a fresh listener starts.
  void resetTable();
  bool acceptPending();
  // Bytes received (> 0), 0 when nothing is there now, -1 when the peer
  // closed or the connection failed.
  long receive(int socket);
  // Bytes sent (>= 0), or -1 when the send failed.
  long sendPending(int socket);
  void closeSocket(int socket);
  void removeSlowConsumers();
  void resumeReading();
  // Tells the poller what is watched on socket: reading while in readSet
  // (the listener only while accepting), writing while in writeSet.
  void updateInterest(int socket);
  // watchForWriting() for an open record.
  void watchOutput(Connection& record, int socket);
  // Points the index entry of socket at record (null: none).
  void indexRecord(int socket, Connection* record);
  // Erases the record at, keeping the indexes.
  void eraseRecord(ConnectionTable::iterator at);
  void countAddress(const sockaddr_in& address, int change);
  // Lists socket for the lobby's next walk (once per walk).
  void noteActive(Connection& record, int socket);
  // After a send: an emptied output keeps storage up to kMaxKeptOutputBytes,
  // listed for releaseKeptStorage(); larger storage goes at once.
  // REQUIRES: the caller holds the output's busy flag.
  void settleEmptiedOutput(Connection& record, int socket);
  // Moves the sockets with fresh output into readyWrite (unsorted).
  // Returns true when there were any.
  bool takeFreshOutput();
  void setListenerAccepting(bool on);
  // Waits for a connect of outgoing_ to address to finish, running passes
  // meanwhile; logs a failure or a time-out.
  bool finishConnect(const sockaddr_in& address);
  // One select (kOutgoingPassWait), write and read pass, for the waits of
  // the outgoing connection; their failures are logged by the passes.
  void runWaitPass();
  // Moves the outgoing record's unread input into download_, keeping at
  // most kDocumentMaxBytes (one Warning line for the first byte dropped).
  void drainDocument();

  // The document of the fetch in progress on the outgoing connection.
  struct Download {
    std::string url;
    std::string bytes;
    bool cut = false;  // bytes beyond kDocumentMaxBytes were dropped
  };

  ConnectionTable connections_;
  // The records by descriptor number, so a look-up is O(1): descriptors
  // are small integers. Table nodes never move, so the pointers hold until
  // their record is erased.
  std::vector<Connection*> bySocket_;
  // How many records (open, or closed and not yet purged) each peer
  // address has, so admission tests one address in O(1).
  std::unordered_map<uint32_t, int> recordsByAddress_;
  SocketSet readSet_;
  SocketSet writeSet_;
  SocketSet readyRead_;
  SocketSet readyWrite_;
  // Open connections over kInputCapBytes, left out of readSet until drained.
  SocketSet readingPaused_;
  // Open connections over kOutputCapBytes, removed by the next writePass().
  SocketSet slowConsumers_;
  // Sockets given output since the last selectPass() and not watched for
  // writing by the kernel; unsorted, each listed once (outputFresh).
  std::vector<int> freshOutput_;
  // Sockets for the lobby's next walk; unsorted, each listed once (active).
  std::vector<int> active_;
  // Records closed since the last purge; unsorted.
  std::vector<int> closedRecords_;
  // Emptied outputs that kept their storage; unsorted, each once.
  std::vector<int> keptStorage_;
  std::vector<int> added_;
  std::vector<PollEvent> events_;
  Poller poller_;

  int listener_ = -1;
  uint16_t listenPort_ = 0;
  int maxConnections_ = kDefaultMaxConnections;
  int connectionCount_ = 0;
  int lastAdded_ = -1;
  bool accepting_ = false;
  bool holdingOutput_ = false;
  std::vector<uint8_t> receiveScratch_;

  int outgoing_ = -1;
  bool outgoingOpen_ = false;
  std::string remoteHost_;
  uint16_t remotePort_ = kDefaultRemotePort;
  Download download_;
};

// The server's network manager.
NetManager& netManager();
