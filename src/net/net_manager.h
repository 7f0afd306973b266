// NetManager: owns the sockets of the clients and the listener (one record
// each; the master-list fetch keeps its own socket), the connection table with each connection's input and output buffers, and the
// event loop that waits on them (event_loop.h).
//
// It knows nothing of frames: received bytes are appended to a connection's
// input, where the lobby cuts frames, and whatever the lobby puts into a
// connection's output is sent. Its caller drives it in steps, each loop
// iteration being
//
//   selectPass(wait)   wait for ready sockets (the event loop), at most
//                      wait x 100 us and never past the loop's next
//                      timer, then run the timers that are due
//   readPass()         one receive per readable socket, then the waiting
//                      accepts (at most kAcceptsPerPass; the lobby
//                      calls acceptMore() between its turns as well)
//   writePass()        remove slow consumers, one send per writable socket
//                      (and acceptMore() between the sends)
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
// connection), all output together too (setOutputLimits(), which the lobby
// asks before each frame), and all input together (setInputTotalBytes(),
// by not reading). Bytes for many connections (a relay to a room) are
// stored once, in a shared block each output refers to (shareOutput()),
// and sent with the connection's own bytes in one gathered send. A client
// that vanished without closing is ended by TCP keepalive after 35 s of
// silence. Slots are not held by clients that never join: an accepted
// client that is not confirmed (named) in time, and a frame that does not
// finish arriving in time, end their connection (ConnectionDeadlines, one
// loop timer per limit), and a full server gives a newcomer the slot of a
// long-unconfirmed client, or else of the confirmed one idle longest
// (SlotReclaim). Which accepted client becomes a connection is
// Admission's to say: the operator's check, the share of a /24 block, the
// limit, one per address. When descriptors run out, accepting pauses for a
// while (a loop timer) instead of failing in every pass. The manager owns
// and composes these three; each has a header of its own.
// A removed connection keeps its record, marked closed, until
// purgeClosed(), and keeps its descriptor open (shut down) until then too,
// so an accept in a later pass of the same iteration cannot reuse its
// number.
//
// Each connection is a handler on the event loop (one handler that all of
// them share, which lists what the wait found for the read and write
// passes). Descriptors that are not connections (the admin console's) are
// watched on loop() by their owners, with handlers of their own that run
// in selectPass(); they get no record, are not counted and are never
// listed for the lobby. watchDescriptor() and its kin are guarded forwards
// to the loop that refuse a connection's socket. The master-list fetch's
// socket is such a descriptor of its own: it takes no client slot.
//
// Single thread: every operation runs on the server thread. The buffers'
// busy flags are the only locks. Tests may make instances of their own; the
// server uses netManager(). checkNetInvariants() (net_invariants.h) reads
// the private lists to check that they agree.
#pragma once

#include "common/io_vector.h"
#include "common/printf_format.h"
#include "common/socket_address.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/frame.h"
#include "net/admission.h"
#include "net/connection.h"
#include "net/connection_deadlines.h"
#include "net/descriptor_watch.h"
#include "net/event_loop.h"
#include "net/net_counters.h"
#include "net/server_version.h"
#include "net/slot_reclaim.h"
#include "net/socket_set.h"
#include "net/wait_queue.h"
#include "report/client_log.h"

struct AcceptResult;

// Orders sockets as unsigned values, so -1 sorts after every real socket.
struct SocketOrder {
  bool operator()(int a, int b) const { return static_cast<unsigned>(a) < static_cast<unsigned>(b); }
};

class NetManager {
 public:
  using ConnectionTable = std::map<int, Connection, SocketOrder>;

  // Every receive reads into one preallocated buffer of this size.
  static constexpr size_t kReceiveScratchBytes = 64000;
  // While the input total is reached, a connection holding no input is
  // still read, this much at a time: room for the frames of a client that
  // only chats or plays, so that the total is passed by at most this much
  // per connection (900 connections: 3.5 MiB).
  static constexpr size_t kReceiveOverInputTotalBytes = 4096;
  // A send gathers at most this many pieces (own runs and shared blocks)
  // of an output: a room's pass queues about one per sender and member.
  static constexpr size_t kSendVectors = kMaxGatheredPieces;
  // A connection holding more unread input than this is not read until the
  // server consumed it below the cap; TCP then slows the sender down.
  static constexpr size_t kInputCapBytes = 256 * 1024;
  // A connection with more queued output than this is a slow consumer: it
  // is removed on the next write pass and further output to it is dropped.
  static constexpr size_t kOutputCapBytes = 4 * 1024 * 1024;
  // The frame length field is 16 bits and counts its 3 header bytes.
  static constexpr int kMaxFramePayloadBytes = static_cast<int>(kMaxPayloadBytes);
  // Until the server sets its limit from the command line.
  static constexpr int kDefaultMaxConnections = 16;
  // An emptied input gives its storage back once the lobby has cut its
  // last frame (only senders have input). An emptied output keeps storage up to kMaxKeptOutputBytes until
  // releaseKeptStorage(), so a member that gets frames pass after pass does
  // not allocate and grow its buffer for every send, while an idle
  // connection, once the server is quiet, costs no buffer storage at all.
  static constexpr size_t kKeptBufferBytes = 0;
  static constexpr size_t kMaxKeptOutputBytes = 64 * 1024;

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

  // See SlotReclaim.
  static constexpr int64_t kSlotTakeoverAfterMs = SlotReclaim::kSlotTakeoverAfterMs;
  // Descriptors kept free below the open-file limit for what is not a
  // client: the standard streams, the log, the wait backend, the master-
  // list connection and its name look-up, the settings files, and the
  // descriptor a removed connection keeps until the purge.
  static constexpr int kReservedDescriptors = 16;
  // The listener and one client: fewer could serve nobody.
  static constexpr int kMinConnections = 2;
  // An accept that fails for lack of descriptors leaves the client in the
  // listen queue and the listener ready; it is not watched for this long,
  // so the server waits for descriptors to come free instead of spinning.
  static constexpr int64_t kAcceptBackoffMs = 500;
  // Clients accepted by one call of the read pass (or of acceptMore()) at
  // most: the kernel's usual cap on a listen queue, so that a call takes
  // in everything that waits. A storm of connects that is taken in a few
  // at a time overflows the listen queue (the kernel drops what does not
  // fit, and the client retries a second later); an accept and its
  // admission cost a few system calls, far less than the notices that the
  // newcomers cause, which can wait for the next pass.
  static constexpr int kAcceptsPerPass = 4096;
  // A long stretch of a pass (a write pass to thousands, a walk of names)
  // looks at the listen queue at least this often, also when the queue was
  // empty at the pass's wait: a full queue holds some 50 ms of the fastest
  // storm of connects here, and a look that finds nothing costs one call.
  static constexpr int64_t kListenLookIntervalMs = 2;
  // Sends of a write pass between two calls of acceptMore(): a send to a
  // member of a crowd takes microseconds, a clock reading nanoseconds.
  static constexpr size_t kSendsBetweenAccepts = 16;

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
  // removes its connection), then accepts the pending connections when the
  // listener is ready and accepting is set. Cost O(ready log n). Always
  // true: a failed accept is logged and the pass goes on.
  bool readPass();
  // Removes connections whose output exceeds kOutputCapBytes, then sends
  // once on each ready socket that has output, in ascending order round
  // from a place in that list that moves one on in every pass, then
  // applies the output limits of setOutputLimits(). A failed send removes
  // that connection only. Cost O(ready log n), plus the limits' own.
  // Always true.
  bool writePass();
  // While set, output appended since the last pass waits (selectPass()
  // leaves it for a later pass), so that the frames of several passes leave
  // in one send per socket. Output the kernel is watched for is sent
  // whenever it has room, held or not, and so is the output of a client
  // confirmed since the last pass: its answer, so that a crowd connecting
  // at once is answered while the notices to everyone else are held.
  // With onlyWhileInputReady, the hold lasts only while the wait finds
  // input ready (a listener with clients waiting counts): a pass that
  // finds none sends everything, so that output waits for more work, never
  // for a count of passes. holdingOutput() tells, after selectPass(),
  // whether this pass holds.
  void setHoldingOutput(bool on, bool onlyWhileInputReady = false) {
    holdingOutput_ = on;
    holdOnlyWhileInputReady_ = on && onlyWhileInputReady;
  }
  bool holdingOutput() const { return holdingOutput_; }
  // Accepts what waits in the listen queue, through the same admission as
  // the read pass, when that pass found the listener ready and no accept
  // has failed since, or else once kListenLookIntervalMs have passed since
  // the last look: the lobby calls it between its turns and the write
  // pass between its sends, so that a crowd connecting at once is taken in
  // while a long walk serves the notices of those before it, or a long
  // write pass sends them. The clients it adds are listed for
  // takeAddedSockets(), to become users like those of the read pass.
  // Cost: a clock reading; one accept call when none waits.
  void acceptMore();
  // Lists the output queued since selectPass() for this pass's
  // writePass(), as selectPass() would for the next one: all of it, or
  // while output is held only that of clients confirmed since. O(listed).
  void takePassOutput();

  // Guarded forwards to loop() for a descriptor that is not a connection
  // and that the caller owns: watches it with handler, which runs in selectPass() when it is ready or in
  // trouble (see EventLoop::watch()). It gets no record and is not
  // counted. False, logged, when descriptor is negative, has an open
  // record, or the kernel refuses it.
  bool watchDescriptor(int descriptor, bool reading, bool writing, DescriptorHandler handler);
  // Changes what is watched; false when it is not watched as such, or the
  // kernel refuses (logged).
  bool changeDescriptor(int descriptor, bool reading, bool writing);
  // Stops watching descriptor (nothing when it is a connection or not
  // watched); it is not closed. Safe from within any handler.
  void unwatchDescriptor(int descriptor);
  // Whether descriptor is watched on the loop without being a connection.
  bool watchesDescriptor(int descriptor) const;

  // Limits on output over all connections, in bytes and milliseconds; 0
  // turns a limit off. The lobby asks outputTotalReached() before each
  // frame it handles and holds the sender back while it is, so the total
  // is passed only by output that no frame asked for (the notices of a
  // lost or forgotten user) and by the last frames let in below it. A
  // write pass that ends with more than totalBytes queued in all outputs
  // together removes the connections with the most queued, largest first,
  // until the total is within it; one whose output
  // has stayed above softBytes for more than softMs is removed too. Both
  // log the slow-consumer line. Off until set (the server sets them from
  // its settings, at start and on SIGHUP). Setting costs O(records); what
  // the limits cost per pass is told in net_manager_limits.cpp.
  void setOutputLimits(size_t totalBytes, size_t softBytes, int64_t softMs);
  // Bytes queued in the outputs of open connections, as last counted (an
  // append, a send, a removal): each one's own bytes, and each shared block
  // once. O(1).
  size_t queuedOutputBytes() const { return queuedOutput_ + sharedOutput_; }
  // Whether the output total is set and reached: the lobby then holds back
  // the frames that would queue more (see setOutputLimits()). O(1).
  bool outputTotalReached() const { return outputTotalBytes_ != 0 && queuedOutputBytes() >= outputTotalBytes_; }
  // The total of setOutputLimits(), in bytes; 0: off.
  size_t outputTotalBytes() const { return outputTotalBytes_; }
  // Removes the connections with the most queued output, largest first,
  // until all queued output is within bytes (the slow-consumer line each),
  // for the lobby whose senders wait for room. Costs as the total's
  // removals (net_manager_limits.cpp).
  void removeLargestOutputsAbove(size_t bytes);

  // A limit on the storage of input held over all connections, in bytes
  // (0: off, the default). While it is reached no connection is read;
  // the kernel's buffers and then TCP's window hold the senders back, and
  // reading resumes once the server has consumed input below it. Each
  // connection's own cap (kInputCapBytes) holds as well.
  void setInputTotalBytes(size_t bytes) { inputTotalBytes_ = bytes; }
  // The storage of the inputs of open connections, as last counted (a
  // receive, countInput(), a removal). O(1).
  size_t heldInputBytes() const { return heldInput_; }
  // Brings record's share of the held input up to its input as it is now,
  // for code that consumed from it. O(1).
  void countInput(Connection& record) {
    const size_t held = record.input.capacity();
    heldInput_ = heldInput_ - record.inputCounted + held;
    record.inputCounted = static_cast<uint32_t>(held);
  }

  // Gives back the storage that emptied outputs kept, and that of the
  // per-pass lists now empty (a crowd left them long). Cost O(outputs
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
  // Takes the output's busy flag once for the whole frame.
  void queueFrame(int socket, uint8_t type, const void* payload, int length);
  // queueFrame() to an open record found by the caller, which spares the
  // look-up of its socket. REQUIRES: record is open and in this table.
  void queueFrame(Connection& record, uint8_t type, const void* payload, int length);
  // Appends complete frame bytes to socket's output as they are (relays).
  // False, and nothing appended, when socket has no open record or its
  // output is over the cap.
  bool appendOutput(int socket, std::span<const uint8_t> bytes);
  // appendOutput() to an open record found by the caller, of bytes that
  // hold frames frames (counted as deliveries). Inline and without an
  // atomic operation, as a fan-out makes one per member: the connection
  // buffers are the server thread's alone.
  // REQUIRES: record is open and in this table.
  bool appendOutput(Connection& record, std::span<const uint8_t> bytes, uint32_t frames = 1) {
    if (record.inRun) settleRun(record);
    if (record.output.unreadSize() > kOutputCapBytes) return false;
    record.output.appendUnshared(bytes.data(), bytes.size());
    noteAppended(record, frames);
    return true;
  }
  // Shared output, for bytes that go to many connections (a relay to a
  // room): shareOutput() stores them once, in a block counted once in the
  // total of queued output for as long as any output holds it; each
  // appendShared() queues the block to one connection as appendOutput()
  // would (its caps count the block's bytes in full), and dropShared()
  // gives back the caller's own reference when it has queued it to all.
  // Bytes for several connections are worth sharing from this size on:
  // below it a copy costs about what a piece of a shared block does, and
  // keeps an output one run of bytes.
  static constexpr size_t kShareFromBytes = 512;
  // REQUIRES: bytes is not empty; record as for appendOutput().
  SharedBlock& shareOutput(std::span<const uint8_t> bytes) {
    sharedOutput_ += bytes.size();
    return *SharedBlock::make(bytes);
  }
  bool appendShared(Connection& record, SharedBlock& block, uint32_t frames = 1) {
    if (record.inRun) settleRun(record);
    if (record.output.unreadSize() > kOutputCapBytes) return false;
    record.output.appendShared(block);
    noteAppended(record, frames);
    return true;
  }
  void dropShared(SharedBlock& block) { sharedOutput_ -= block.dropReference(); }

  // A run: frames that go one after another to the same connections (the
  // "joined" notices of a crowd to everyone in General_chat), gathered and
  // queued to every recipient at once when the run closes, as one shared
  // block: one copy of each frame in all and one piece per recipient, where
  // queuing each frame would cost a copy per frame and recipient (ten
  // thousand names: 10 000^2/2 copies, and every output growing in step).
  // Output that reaches a recipient meanwhile by any other way first takes
  // what the run holds so far, as bytes of its own, so every output holds
  // the bytes, in their order, of frames queued one by one. The caller
  // keeps the recipients fixed while the run is open: it closes the run
  // before anything changes who would get its frames. One run at a time.
  bool runOpen() const { return runOpen_; }
  // Bytes the open run holds.
  size_t runBytes() const { return run_.size(); }
  // Opens a run with no recipients. REQUIRES: none is open.
  void openRun() { runOpen_ = true; }
  // Makes an open record a recipient of the open run. O(1).
  void addRunRecipient(Connection& record);
  // Adds one complete frame to the open run. O(its bytes).
  void appendToRun(std::span<const uint8_t> frame);
  // Queues to every recipient still open what it lacks of the run, and
  // ends the run; nothing when none is open. O(recipients).
  void closeRun() {
    if (runOpen_) deliverRun();
  }
  // Empties record's output unsent, giving back its shared blocks, and
  // counts it so (for code that takes output instead of the sockets).
  void discardOutput(Connection& record);
  // Watches socket for writing, for code that appended to its output; also
  // marks it a slow consumer when its output is over the cap. Nothing for a
  // socket without an open record.
  void watchForWriting(int socket);

  // Records and watches a connection (reusing a record that a find-or-insert
  // made under socket), makes the socket non-blocking and counts it. client:
  // a peer whose lines count against its address in clientLog(); false for
  // the server's own (the listener).
  void addConnection(int socket, const sockaddr_in& address, bool client = true);
  // Stops watching socket, shuts it down and marks its record closed; the
  // descriptor is closed by purgeClosed(). Nothing for
  // a socket without an open record, so a connection is counted out once.
  void removeConnection(int socket);
  // Removes every open connection in ascending socket order, purges, stops
  // the wait backend, forgets every watched descriptor (none is closed) and
  // logs "Network manager is destroyed".
  void shutdown();
  // Closes a descriptor that has no open record (a connect that failed),
  // logging a failed close.
  void closeSocket(int socket);
  // Totals since the manager was made (see NetCounters).
  const NetCounters& counters() const { return counters_; }
  // The log of the lines clients cause, shared with the lobby: every line
  // of a peer (added, removed, refused, timed out) counts against its
  // address there.
  ClientLog& clientLog() { return clientLog_; }
  const ClientLog& clientLog() const { return clientLog_; }

  // --- Admission and the time limits of connections. --------------------
  // The rules of admission (the operator's check, the /24 share); the
  // manager asks it for every accepted client.
  Admission& admission() { return admission_; }
  // The name and frame time limits (setLimitMs(); 0: off). An accepted
  // client waits to be confirmed, one that is not within the name limit is
  // closed; so is a connection whose input has held an incomplete frame
  // longer than the frame limit. One Warning line each; the lobby sees them
  // closed like any lost connection.
  ConnectionDeadlines& deadlines() { return deadlines_; }
  // Whom a newcomer on a full server displaces (setIdleSlotMs()).
  SlotReclaim& slotReclaim() { return reclaim_; }
  // The client on socket has proven itself: no longer timed out or
  // displaced for lack of a name, and its output goes out with the next
  // pass even while output is held. Its idle time starts now (a second
  // confirmation keeps the first start). O(log unconfirmed + log confirmed).
  void confirmConnection(int socket);
  // The confirmed client on socket did something that counts against its
  // idle time (the lobby says what counts, once per turn), at the time the
  // last read pass began: the frames served are those of this pass, and a
  // clock reading per call cost a fifth of the cheapest request. Nothing
  // for any other socket. O(1): one hash look-up.
  void noteActivity(int socket) { reclaim_.touch(socket, readPassMs_); }
  // Tells whether socket's input now holds the start of a frame that is not
  // complete; its clock starts with the first such report while the
  // socket is read (not paused by a cap or the input total) and runs until
  // one says false. O(log incomplete).
  void setIncompleteInput(int socket, bool incomplete);
  // Accepts refused for lack of descriptors since the last accepted one.
  int acceptFailures() const { return acceptFailures_; }
  // Records (open, or closed and not yet purged) from address's IPv4
  // address, and from the /24 block block (ipv4Block24()). O(1).
  int recordsFrom(const sockaddr_in& address) const;
  int recordsInBlock(uint32_t block) const;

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

  // The clock of the manager's own time limits (milliseconds; the system's
  // monotonic clock unless a test hands it one it advances), and of the
  // client log's windows. The clock must outlive the manager's use of it.
  void useClock(const Clock& clock) {
    clock_ = &clock;
    clientLog_.useClock(clock);
    loop_.useClock(clock);
    deadlines_.useClock(clock);
  }
  int64_t nowMs() const { return clock_->nowMs(); }
  // The event loop the manager waits on, on the same clock. Other parts of
  // the server keep their timers there; they run in selectPass(), after
  // the wait. The timers outlive shutdown(); their owners cancel them.
  EventLoop& loop() { return loop_; }
  const EventLoop& loop() const { return loop_; }

  // What is watched (for writing: sockets whose last send came up short),
  // and what the last selectPass() found ready.
  const SocketSet& readSet() const { return readSet_; }
  const SocketSet& writeSet() const { return writeSet_; }
  const SocketSet& readyRead() const { return readyRead_; }
  const SocketSet& readyWrite() const { return readyWrite_; }

 private:
  // The checker reads the side lists; tests break them on purpose through
  // NetManagerTestAccess, which only the tests define.
  friend bool checkNetInvariants(const NetManager& net, std::string& report);
  friend struct NetManagerTestAccess;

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
  // Accepts the clients waiting in the listen queue, at most
  // kAcceptsPerPass, each through admit(). Returns how many it took from
  // the queue (admitted or not), or -1 when an accept failed.
  int acceptPending();
  // Adds an accepted client that Admission lets in (with its socket
  // options and its name wait), or closes it.
  void admit(const AcceptResult& accepted);
  // The expiry handler of the deadlines: logs and closes socket.
  void closeOverdue(int socket, ConnectionDeadlines::Limit limit, int64_t limitMs);
  // Lowers maxConnections to what the open-file limit leaves room for.
  void fitConnectionLimitToDescriptors();
  // Stops watching the listener for kAcceptBackoffMs after an accept found
  // no descriptor; a loop timer watches it again once that has passed.
  void backOffAccepting();
  // The loop's time of a time on the manager's clock (they differ only in
  // tests that drive one of them), for the timers the manager arms.
  int64_t loopTimeOf(int64_t ms) const { return loop_.nowMs() + (ms > nowMs() ? ms - nowMs() : 0); }
  // Bytes received (> 0), 0 when nothing is there now, -1 when the peer
  // closed or the connection failed.
  long receive(int socket);
  // Bytes sent (>= 0), or -1 when the send failed.
  long sendPending(int socket);
  void removeSlowConsumers();
  // Logs the slow-consumer line and removes the connection.
  void removeSlowConsumer(int socket, const Connection& record);
  // Brings record's share of queuedOutput_ and its soft-limit tracking up
  // to its output as it is now. O(1), plus O(sockets over the soft size)
  // when it crosses that size.
  void countOutput(Connection& record, int socket);
  // Takes a removed record's output out of the count.
  void uncountOutput(Connection& record, int socket);
  bool softLimitOn() const { return outputSoftBytes_ != 0 && outputSoftMs_ != 0; }
  void enforceOutputLimits();
  void removeOverTotal();
  // Removes the outputs over the soft limit for longer than its time;
  // runs only in a write pass after the soft-limit timer came due.
  void removeOverSoftLimit();
  // Arms, moves or cancels the soft-limit timer for the head of overSoft_:
  // due when the output that crossed the soft size first has been above it
  // longer than outputSoftMs_. O(1) while the head's time is unchanged.
  void rearmSoftLimit();
  void resumeReading();
  bool inputTotalReached();
  // Leaves socket out of the read set until resumeReading() finds it may
  // be read again.
  void pauseReading(int socket);
  // Tells the loop what is watched on socket: reading while in readSet
  // (the listener only while accepting), writing while in writeSet.
  void updateInterest(int socket);
  // watchForWriting() for an open record.
  void watchOutput(Connection& record, int socket);
  // watchOutput() after an append of frames frames to an open record,
  // counted as that many deliveries; inline for the usual case of an
  // output below every limit: the count brought up to date and
  // the socket listed once for the next write pass; anything else goes the
  // long way.
  void noteAppended(Connection& record, uint32_t frames = 1) {
    counters_.deliveries += frames;
    const size_t queued = record.output.unreadSize();
    if (queued > quietOutputBytes_ || record.overSoftSinceMs >= 0) {
      watchOutput(record, record.socket);
      return;
    }
    const size_t own = record.output.ownUnreadSize();
    queuedOutput_ = queuedOutput_ - record.outputCounted + own;
    record.outputCounted = static_cast<uint32_t>(own);
    if (queued == 0 || record.outputFresh || writeSet_.contains(record.socket)) return;
    record.outputFresh = true;
    freshOutput_.push_back(record.socket);
  }
  // Queues to record, a recipient of the open run, the run's frames it
  // lacks, as bytes of its own.
  void settleRun(Connection& record);
  // Where the run's frame number `frames` starts (its bytes before it).
  size_t runOffset(uint32_t frames) const { return frames == 0 ? 0 : runFrameEnds_[frames - 1]; }
  // closeRun() of an open run.
  void deliverRun();
  // queueFrame() once the payload length is known to fit.
  void appendFrame(Connection& record, uint8_t type, const void* payload, int length);
  // Points the index entry of socket at record (null: none).
  void indexRecord(int socket, Connection* record);
  // Erases the record at, keeping the indexes.
  void eraseRecord(ConnectionTable::iterator at);
  void countAddress(const sockaddr_in& address, int change);
  // Lists socket for the lobby's next walk (once per walk).
  void noteActive(Connection& record, int socket);
  // After a send: an emptied output keeps storage up to kMaxKeptOutputBytes,
  // listed for releaseKeptStorage(); larger storage goes at once, and so
  // does most of a larger one that is mostly drained.
  // REQUIRES: the caller holds the output's busy flag.
  void settleEmptiedOutput(Connection& record, int socket);
  // Moves the sockets with fresh output into readyWrite (unsorted).
  // Returns true when there were any.
  bool takeFreshOutput();
  // Moves the sockets confirmed since the last pass that hold output, and
  // are not watched for writing, into readyWrite (unsorted), taking their
  // fresh mark. Returns true when there were any.
  bool takeConfirmedOutput();
  // What a write pass sends unasked: takeConfirmedOutput() while output is
  // held, else takeFreshOutput(); the confirmed list is emptied either way.
  bool takeQueuedOutput();
  void setListenerAccepting(bool on);
  // addConnection() for a socket that is non-blocking already (accepted).
  void recordConnection(int socket, const sockaddr_in& address, bool client);
  // Gives the listener the options of an accepted socket, for the sockets
  // to inherit (see acceptedOptions_).
  void giveListenerOptions();
  // Gives an accepted socket keepalive and no-delay, unless it carries them
  // from the listener (see acceptedOptions_); a failure is logged, and the
  // client is served all the same.
  void giveAcceptedOptions(const AcceptResult& accepted);

  ConnectionTable connections_;
  // The records by descriptor number, so a look-up is O(1): descriptors
  // are small integers. Table nodes never move, so the pointers hold until
  // their record is erased.
  std::vector<Connection*> bySocket_;
  // How many records (open, or closed and not yet purged) each peer
  // address has, and each /24 block (keyed by ipv4Block24()), so admission
  // tests one address or block in O(1).
  std::unordered_map<uint32_t, int> recordsByAddress_;
  std::unordered_map<uint32_t, int> recordsByBlock_;
  SocketSet readSet_;
  SocketSet writeSet_;
  SocketSet readyRead_;
  SocketSet readyWrite_;
  // Counts write passes; where in readyWrite_ the sends of a pass begin.
  // A fixed start would make the same connections wait for every other
  // send before theirs, pass after pass (in a room of thousands, the last
  // ones by a whole wave of sends).
  size_t writeRotation_ = 0;
  // Open connections over kInputCapBytes, left out of readSet until drained.
  SocketSet readingPaused_;
  // Open connections over kOutputCapBytes, removed by the next writePass().
  SocketSet slowConsumers_;
  // Open connections whose output is above outputSoftBytes_, since when
  // (their overSoftSinceMs), the earliest first.
  WaitQueue overSoft_;
  // The soft-limit timer on the loop (0: none), the time on the manager's
  // clock it is due at, and whether it came due since the last write pass.
  TimerId softLimitTimer_ = 0;
  int64_t softLimitArmedForMs_ = 0;
  bool softLimitDue_ = false;
  // Own bytes of all outputs (the records' outputCounted), and the bytes
  // of the shared blocks that outputs (or a fan-out in progress) hold.
  size_t queuedOutput_ = 0;
  size_t sharedOutput_ = 0;
  // The storage of all inputs (the records' inputCounted), and its limit.
  size_t heldInput_ = 0;
  size_t inputTotalBytes_ = 0;
  // An output of at most this size is within the per-connection cap and,
  // when it is on, the soft limit: an append to it needs no limit's care.
  size_t quietOutputBytes_ = kOutputCapBytes;
  size_t outputTotalBytes_ = 0;
  size_t outputSoftBytes_ = 0;
  int64_t outputSoftMs_ = 0;
  // Sockets given output since the last selectPass() and not watched for
  // writing by the kernel; unsorted, each listed once (outputFresh).
  std::vector<int> freshOutput_;
  // Sockets confirmed since the last selectPass(); unsorted, may name
  // sockets closed since.
  std::vector<int> confirmedOutput_;
  // Sockets for the lobby's next walk; unsorted, each listed once (active).
  std::vector<int> active_;
  // Records closed since the last purge; unsorted.
  std::vector<int> closedRecords_;
  // Emptied outputs that kept their storage; unsorted, each once.
  std::vector<int> keptStorage_;
  std::vector<int> added_;
  // The open run: its bytes, where each of its frames ends, and its
  // recipients (with their serials, so that a record purged meanwhile is
  // never mistaken for a new one under the same number).
  struct RunRecipient {
    int socket;
    uint64_t serial;
  };
  bool runOpen_ = false;
  std::vector<uint8_t> run_;
  std::vector<uint32_t> runFrameEnds_;
  std::vector<RunRecipient> runRecipients_;
  EventLoop loop_;
  // The one handler every connection shares on the loop (noteReady()).
  EventLoop::SharedHandler readyHandler_;
  // Watches socket on the loop with noteReady() as its handler, or changes
  // what is watched on it; false (with errno) when the system refuses.
  bool watchSocket(int socket, bool reading, bool writing);
  // The loop's handler of every connection: lists what the wait found for
  // the passes.
  void noteReady(const PollEvent& event);

  int listener_ = -1;
  uint16_t listenPort_ = 0;
  int maxConnections_ = kDefaultMaxConnections;
  int connectionCount_ = 0;
  int lastAdded_ = -1;
  bool accepting_ = false;
  bool holdingOutput_ = false;
  bool holdOnlyWhileInputReady_ = false;
  // The read pass found the listener ready, or a later look found clients
  // waiting, and no accept failed since: acceptMore() looks every call.
  bool acceptingMore_ = false;
  const Clock* clock_ = &steadyClock();
  // Swept by every read pass; shutdown() writes the summaries still due.
  ClientLog clientLog_;
  // A line about the peer of record: through clientLog_ for a client, as
  // the server's own line otherwise.
  void logAboutPeer(const Connection& record, LogLevel level, const char* format, ...)
      LOBBY_PRINTF_FORMAT(4, 5);
  NetCounters counters_;
  // The serial of the connection added last (Connection::serial).
  uint64_t addedSerial_ = 0;
  // The clock at the start of the last readPass().
  int64_t readPassMs_ = 0;
  // The clock at the last look at the listen queue.
  int64_t listenLookMs_ = 0;
  // After the loop, whose timers they cancel when they go.
  ConnectionDeadlines deadlines_;
  SlotReclaim reclaim_;
  Admission admission_;
  bool acceptBackedOff_ = false;
  // Whether accepted sockets take keepalive and no-delay from the listener,
  // which is given them as it opens: not known until the first accepted
  // socket is read back, then known for the listener's life. Spares a
  // crowd six system calls a client, about a fifth of an accept's cost.
  enum class AcceptedOptions : uint8_t { Unknown, Inherited, SetEach };
  AcceptedOptions acceptedOptions_ = AcceptedOptions::SetEach;
  // Ends the back-off (0: none running).
  TimerId acceptResumeTimer_ = 0;
  int acceptFailures_ = 0;
  std::vector<uint8_t> receiveScratch_;
};

// The server's network manager.
NetManager& netManager();
