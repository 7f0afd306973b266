// Connection: the network manager's record of one socket (a client, the
// listener itself, or the outgoing connection to a web host).
//
// Records live in the NetManager's table, keyed by socket, and own their two
// buffers. A removed connection stays in the table, marked closed with
// socket -1 and its buffers kept (but for the shared blocks of its output,
// given back at once), until the manager purges it, so the lobby can see
// the loss. Its descriptor is only shut down on removal and is
// closed at the purge: until then no new connection can be given the same
// number and be mistaken for the lost one.
#pragma once

#include "common/socket_address.h"

#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"
#include "common/output_queue.h"

// The fields are ordered so that the record packs into 144 bytes (192 with
// its table node and the allocator's word): ten thousand idle connections
// cost their records and little else.
class Connection {
 public:
  // The peer's IPv4 address; for the listener the bound address.
  sockaddr_in address{};
  // The table key while open; -1 once removed (and in a record that a
  // find-or-insert look-up made).
  int socket = -1;
  bool closed = true;
  // The descriptor under this record's key is still open and the manager
  // closes it when the record is purged or erased.
  bool descriptorOpen = false;
  // Bookkeeping of the manager's per-pass lists, so a socket is listed
  // once: output was appended that no send has tried yet, and something
  // happened (input, added, removed) that the lobby has not walked yet.
  bool outputFresh = false;
  bool active = false;
  // The emptied output still has storage, listed for releaseKeptStorage().
  bool storageKept = false;
  // A peer of the server's (not the listener, not the outgoing connection):
  // its lines count against its address in the client log.
  bool client = false;
  // A recipient of the manager's open run (NetManager::openRun()).
  bool inRun = false;
  // The output's own unread bytes (those not in shared blocks) as last
  // counted in the manager's total of queued output (0 once removed); an
  // output is capped far below 4 GiB.
  uint32_t outputCounted = 0;
  // The input's storage as last counted in the manager's total of held
  // input (0 once removed).
  uint32_t inputCounted = 0;
  // While inRun: the frames of the run already queued to this output.
  uint32_t runFrom = 0;
  // Received bytes not yet consumed by the server. Only the server thread
  // reaches it: it is filled and cut without its busy flag.
  ByteBuffer input;
  // Bytes queued for sending and not yet sent, shared blocks among them.
  OutputQueue output;
  // Tells this connection from every other one the manager has added, also
  // from a later one under the same descriptor number; 0 in a record that
  // was never added. Lets others keep a cheap hint of a connection and
  // check it is still the same one (the games' delivery hints).
  uint64_t serial = 0;
  // Since when (manager clock, ms) the output has stayed above the soft
  // limit; -1 while it is not above it.
  int64_t overSoftSinceMs = -1;
};
