// The rules that the network manager's side lists obey beside its
// connection table, and a check of them for tests, fuzzers and checked
// builds (the lobby's check runs it after every pass).
//
// The manager keeps several lists so that a pass costs in proportion to the
// sockets that did something; each is trusted by a pass:
//   - records: an open record holds its own key as socket and an open
//     descriptor; a closed one holds socket -1;
//   - bySocket_ points, for every record with a key of 0 or more, at that
//     record, and at nothing else; recordsByAddress_ counts exactly the
//     records (open or closed) of each IPv4 address;
//   - connectionCount equals the open records;
//   - readSet_ and readingPaused_ hold open records only, none in both, and
//     every open record is in one of them (read, or waiting until drained);
//   - writeSet_ ("watched": a send came up short) holds open records only;
//     slowConsumers_ holds open records whose output is over the cap;
//   - queuedOutput_ is the sum of the open records' outputCounted; a closed
//     record counts 0 and is over no soft limit;
//   - quietOutputBytes_ is the per-connection cap, or the soft size when
//     the soft limit is on and smaller: an append to an output that stays
//     at most that size skips every limit's bookkeeping but the count;
//   - overSoft_ holds open records only, exactly those with an
//     overSoftSinceMs and at that time, each counted above the soft size
//     (none while the soft limit is off);
//   - a record with outputFresh is listed in freshOutput_ and, while open,
//     is not in writeSet_ (its output may have been taken by other code
//     since, which the write pass allows for); freshOutput_ may also list
//     sockets removed since (closed, purged, or a new record under the
//     same number), which the next pass skips;
//   - a record with active is listed in active_, one with storageKept in
//     keptStorage_, a closed one in closedRecords_; those lists may also
//     name records gone since;
//   - the loop's registrations: every open record is watched there with
//     the manager's connection handler, for reading exactly while it is in
//     readSet_ (the listener only while accepting and not resting), for
//     writing exactly while it is in writeSet_; a closed record is not
//     watched; any other descriptor on the loop (the admin console's, the
//     fetch's connect) has another handler and no record at all;
//   - the timers: each time limit of ConnectionDeadlines has its timer
//     armed exactly while a connection waits under it and the limit is on,
//     for the time its head runs over; the soft-limit timer is armed (or
//     has come due for the next write pass) exactly while an output is
//     over the soft size, for the head's time; the accept back-off's timer
//     runs exactly while accepting rests; the queues of the limits and of
//     SlotReclaim list open records only, and no client is both idle and
//     unconfirmed.
//
// The check reads only and owns nothing; it is a friend of the manager so
// that it can read the private lists. Cost O(records + list entries, log
// of each).
#pragma once

#include <string>

class NetManager;

// True when every rule holds. Otherwise appends one line per broken rule to
// report and returns false.
bool checkNetInvariants(const NetManager& net, std::string& report);
