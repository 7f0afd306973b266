// The server's figures, copied from the tables and counters of the lobby
// and the network manager.
#include "lobby/server_manager.h"

ServerStats ServerManager::stats() const {
  ServerStats stats;
  stats.uptimeMs = timer.elapsed();
  stats.connections = std::max(0, net_.connectionCount() - (net_.listener() >= 0 ? 1 : 0));
  stats.maxConnections = maxConnections;
  for (const auto& [id, user] : users) {
    if (id == kServerUserId) continue;
    ++(user.connected ? stats.usersConnected : stats.usersLost);
  }
  stats.games = games.size() - (games.contains(kGeneralChatId) ? 1 : 0);
  stats.queuedOutputBytes = net_.queuedOutputBytes();
  stats.registered = serverType == INET && retryDelayMs == 0;
  stats.registrationRetryDelayMs = retryDelayMs;
  stats.net = net_.counters();
  stats.lobby = counters_;
  stats.linesSuppressed = clientLines.suppressedTotal();
  return stats;
}
