// NetCounters: what the network manager has done since it started, for the
// operator's status and the metrics. Plain totals that only grow; the
// server thread alone writes them, so a reader on that thread (or one that
// copies them there, as a snapshot) needs no lock. Counting costs one add
// per receive, send, accept or removal, never one per byte. The network
// manager owns the one set (Admission adds its refusals to it); others
// read it through NetManager::counters().
#pragma once

#include <cstdint>

struct NetCounters {
  uint64_t bytesReceived = 0;
  uint64_t bytesSent = 0;
  // Client connections added (the listener and the master-list exchanges
  // not included), and clients refused at accept by an admission rule.
  uint64_t connectionsAccepted = 0;
  uint64_t connectionsRefused = 0;
  // Frames and byte runs queued for clients: one per member a fan-out
  // reaches, one per reply.
  uint64_t deliveries = 0;
  // Connections removed because their output went past a limit.
  uint64_t slowConsumersRemoved = 0;
  // Slots of idle confirmed clients given to newcomers on a full server,
  // and clients refused because their /24 block had its share (counted in
  // connectionsRefused too).
  uint64_t idleSlotsGiven = 0;
  uint64_t refusedPer24 = 0;
};
