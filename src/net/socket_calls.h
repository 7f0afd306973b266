// The server's socket layer: the few socket calls the network manager
// makes, each returning its result instead of leaving the caller to decode
// return values and errno. One file per platform: socket_calls_posix.cpp
// (errno codes) and socket_calls_windows.cpp (Windows Sockets 2.2, the
// WSAGetLastError() codes; a descriptor here stands for a SOCKET there).
//
// Every socket made or accepted here is IPv4, stream, non-blocking and
// close-on-exec. The caller owns each descriptor it gets and closes it with
// closeDescriptor(). Nothing here logs; the caller logs once, at the place
// that knows what failed, with lastSocketError() where it prints a code.
#pragma once

#include "common/io_vector.h"

#include "common/socket_address.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The error code of the last failed call on this thread (errno, or
// WSAGetLastError() on Windows).
int lastSocketError();

// Starts the platform's socket library (Windows Sockets 2.2, which has all
// of 1.1) before the first socket call; each successful start is matched
// by one stop. Nothing to do, and true, on POSIX. On Windows the event
// loop's wait backend (wsapoll_backend.cpp) makes both calls as it opens
// and closes, so the network is up exactly while the loop is open.
bool startSocketLibrary();
bool stopSocketLibrary();

// A new non-blocking IPv4 stream socket, or -1.
int openStreamSocket();
bool setReuseAddress(int socket);
// SO_ACCEPTCONN on or off. Linux refuses to set this option (it is
// read-only there), so this returns false on Linux; callers log and go on.
bool setAcceptConnections(int socket, bool on);
bool setNonBlocking(int socket);

// The timers of TCP keepalive and the limit on unacknowledged output.
struct KeepaliveTimers {
  int idleSeconds = 0;      // quiet time before the first probe (TCP_KEEPIDLE)
  int intervalSeconds = 0;  // between probes (TCP_KEEPINTVL)
  int probeCount = 0;       // unanswered probes that end the connection (TCP_KEEPCNT)
  // Output unacknowledged this long ends the connection (TCP_USER_TIMEOUT).
  int unacknowledgedLimitMs = 0;
};
// Turns SO_KEEPALIVE on with these timers. A peer that stops answering
// then makes the connection fail (ETIMEDOUT) on its own. False when any of
// the options is refused; those set before it stay set. (Windows before
// 10 fixes the probe count at 10 and keeps its own output limit.)
bool setKeepalive(int socket, const KeepaliveTimers& timers);
// Turns Nagle's algorithm off (TCP_NODELAY), so a small frame goes out at
// once instead of waiting for the acknowledgement of the one before.
bool setNoDelay(int socket);
// True when the socket has keepalive on with exactly these timers and
// Nagle's algorithm off, as the two calls above leave it: a socket accepted
// from a listener that carries them (Linux copies a listener's options to
// the sockets it accepts) needs neither call. One read per option; false
// where the options cannot be read back (Windows).
bool carriesKeepaliveAndNoDelay(int socket, const KeepaliveTimers& timers);
// Binds to the any-address and port (0: the kernel chooses).
bool bindAnyAddress(int socket, uint16_t port);
bool listenOn(int socket, int backlog);
// The address the socket is bound to; false when it cannot be read.
bool boundAddress(int socket, sockaddr_in& address);

enum class AcceptStatus {
  Accepted,    // socket and address are set
  NothingNow,  // no connection pending (or the call was interrupted)
  // The process or the system has no descriptor left (EMFILE, ENFILE); the
  // client stays in the listen queue.
  OutOfDescriptors,
  Failed,  // lastSocketError() says why
};
struct AcceptResult {
  AcceptStatus status = AcceptStatus::NothingNow;
  int socket = -1;
  sockaddr_in address{};
};
// Accepts one pending connection as a non-blocking socket.
AcceptResult acceptConnection(int listener);

enum class TransferStatus {
  Done,        // count bytes moved (at least one)
  NothingNow,  // would block, or interrupted: try on a later pass
  PeerClosed,  // receive only: the peer ended its side
  Failed,      // lastSocketError() says why; the connection is lost
};
struct TransferResult {
  TransferStatus status = TransferStatus::NothingNow;
  size_t count = 0;
};
// One recv into destination; never waits.
TransferResult receiveSome(int socket, std::span<uint8_t> destination);
// One send of as many bytes as the kernel takes now; never waits and never
// raises SIGPIPE.
TransferResult sendSome(int socket, std::span<const uint8_t> bytes);
// sendSome() of the bytes of count iovecs, in order, in one call.
TransferResult sendGathered(int socket, const iovec* vectors, size_t count);

// The first IPv4 address that host (a name or dotted decimal text) resolves
// to; false when it resolves to none. The look-up may wait for the name
// service for seconds, so the server calls it only on a resolver thread
// (ThreadedNameResolver), never on the server thread.
bool resolveIpv4(const std::string& host, in_addr& address);

enum class ConnectStatus {
  Connected,   // at once (possible on loopback)
  InProgress,  // wait until the socket is writable, then connectError()
  Failed,      // refused or impossible; lastSocketError() says why
};
// Starts connecting a non-blocking socket to address; never waits.
ConnectStatus startConnect(int socket, const sockaddr_in& address);
// The outcome of a connect that was in progress once the socket reported
// writable: 0 when connected, otherwise the error code (SO_ERROR).
int connectError(int socket);

// Ends both directions at once so the peer sees the close, but keeps the
// descriptor (and so its number) allocated. Errors (e.g. a peer that has
// already reset) are of no interest and are ignored.
void shutdownBoth(int socket);
bool closeDescriptor(int socket);

// Raises the process's soft limit of open files to its hard limit, so the
// connection limit rather than a default of 1024 descriptors bounds the
// server. False when the limits cannot be read or set.
bool raiseOpenFileLimit();
// The process's soft limit of open files, or -1 when it cannot be read or
// is unlimited.
long openFileLimit();
// Makes the process's descriptor table hold at least count descriptors
// now (a duplicate of socket at count - 1, closed at once), so that later
// opens never wait for it to grow. Linux grows the table of a process with
// several threads by doubling it, and every growth waits for an RCU grace
// period, tens of milliseconds on a busy machine: a crowd of 10 000 accepts
// grew it eight times, and the listen queue went unread meanwhile. Costs
// the kernel about 8 bytes a descriptor, rounded up to a power of two.
// Nothing to do, and true, on Windows, which has no such table.
bool reserveDescriptors(int socket, int count);
