// ServerStats: one copy of the server's figures at a moment, taken on the
// server thread (ServerManager::stats()) and read anywhere after, for the
// operator's status, the statistics line and the metrics. Nothing in it
// points into the lobby's tables, so a copy may cross threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lobby/lobby_counters.h"
#include "net/net_counters.h"

struct ServerStats {
  // Since the lobby opened (its timer starts then).
  int64_t uptimeMs = 0;
  // Open client connections (the listener not included) and the limit
  // (max_connections, which counts the listener as one).
  int connections = 0;
  int maxConnections = 0;
  // Client users (the server's own not included): connected, and lost but
  // kept for a comeback (or said goodbye and not yet forgotten).
  size_t usersConnected = 0;
  size_t usersLost = 0;
  // Created games (General_chat not included).
  size_t games = 0;
  // Bytes waiting in every client's output.
  size_t queuedOutputBytes = 0;
  // INET mode only: whether the registration stands (the first one
  // succeeded, or the lobby would not run, and no renewal is failing), and
  // while renewals fail, the delay before the next attempt (ms).
  bool registered = false;
  int64_t registrationRetryDelayMs = 0;
  NetCounters net;
  LobbyCounters lobby;
  // Log lines kept out of the log by the line limits (clients' lines and
  // refused peers' lines together).
  uint64_t linesSuppressed = 0;
};
