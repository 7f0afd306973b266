// The admin commands that look: status, users, games, bans, limits.
#include "admin/admin_console.h"
#include "admin/admin_json.h"
#include "common/ipv4.h"
#include "config/server_settings.h"
#include "lobby/server_manager.h"
#include "masterlist/master_list.h"
#include "net/server_version.h"

namespace {

// Whole seconds, the rest cut off: 1999 ms gives 1.
int64_t seconds(int64_t ms) { return ms / 1000; }

// The registration in words: its state, since when, and the first line of
// the master list's last answer ("none" when nothing came back).
std::string registrationText(const ServerManager& lobby) {
  // The mode is checked first, since a LAN server has no registration to report. After that a
  // retryDelayMs of 0 stands for success and another value for the wait before the next try. The
  // times printed are readings of the clock, not ages: nothing is subtracted from them.
  if (lobby.serverType != INET) return "off (LAN)";
  const std::string& said = masterList().lastAnswer;
  const std::string answer = "; last answer: " + (said.empty() ? std::string("none") : said);
  if (lobby.retryDelayMs == 0) return "registered at " + std::to_string(seconds(lobby.lastRegistration)) + " s" + answer;
  return "failing, last tried at " + std::to_string(seconds(lobby.lastFailedRegistration)) + " s, next in " +
         std::to_string(lobby.retryDelayMs / ServerManager::kMinuteMs) + " min" + answer;
}

std::string nameOf(const ServerManager& lobby, uint32_t id) {
  // An id without a user entry is shown in dotted form, so a listing still has something to print
  // for it.
  const auto at = lobby.users.find(id);
  return at == lobby.users.end() ? dottedText(id) : at->second.name;
}

}  // namespace

std::string AdminConsole::status(bool json) const {
  const ServerStats stats = lobby_.stats();
  AdminRecord record;
  // The casts choose the overload of add(). A plain char pointer would convert to bool before
  // string_view and print "true", and an int would be ambiguous between the number and bool forms.
  record.add("version", std::string_view(serverVersion))
      .add("mode", std::string_view(lobby_.serverType == INET ? "INET" : "LAN"))
      .add("port", int64_t{net_.listenPort()})
      .add("uptime_s", seconds(stats.uptimeMs))
      .add("connections", int64_t{stats.connections})
      .add("max_connections", int64_t{stats.maxConnections})
      .add("users", static_cast<uint64_t>(stats.usersConnected))
      .add("users_lost", static_cast<uint64_t>(stats.usersLost))
      .add("games", static_cast<uint64_t>(stats.games))
      .add("registration", registrationText(lobby_))
      .add("frames_in", stats.lobby.framesReceived())
      .add("frames_out", stats.net.deliveries)
      .add("bytes_in", stats.net.bytesReceived)
      .add("bytes_out", stats.net.bytesSent)
      .add("queued_bytes", static_cast<uint64_t>(stats.queuedOutputBytes))
      .add("slow_consumers_removed", stats.net.slowConsumersRemoved)
      .add("floods_held", stats.lobby.floodHolds)
      .add("lines_suppressed", stats.linesSuppressed)
      .add("bans", static_cast<uint64_t>(bans_.bans().size()))
      .add("admin_connections", static_cast<uint64_t>(sessions_.size()));
  // JSON is one object on one line, the text form one field per line. Both end in a line feed, so
  // whatever follows in the reply starts on a line of its own.
  if (json) return record.json() + "\n";
  return record.keyLines();
}

std::string AdminConsole::listUsers(bool json) const {
  // Read once, so the ages in all rows are measured from the same moment.
  const int64_t now = lobby_.timer.elapsed();
  std::vector<AdminRecord> records;
  for (const auto& [id, user] : lobby_.users) {
    // The server's own entry in the user table is no client and is left out.
    if (id == kServerUserId) continue;
    // A lost user's socket is not looked up. Without a connection the queue is reported as 0
    // bytes.
    const Connection* connection = user.connected ? net_.findConnection(user.socket) : nullptr;
    const size_t queued = connection != nullptr ? connection->output.unreadSize() : 0;
    AdminRecord record;
    // since_s is the age of the present state: time since connecting for a connected user, since
    // the loss for a lost one. With now at 95500 and connectedAt at 90000 it shows 5.
    record.add("id", dottedText(id))
        .add("address", dottedText(user.address) + ":" + std::to_string(ntohs(user.address.sin_port)))
        .add("name", user.name)
        .add("state", std::string_view(user.connected ? "connected" : "lost"))
        .add("since_s", seconds(now - (user.connected ? user.connectedAt : user.lostAt)))
        .add("game", user.currentGame == kGeneralChatId ? std::string(kGeneralChatName) : dottedText(user.currentGame))
        .add("idle_s", seconds(now - user.lastFrameAt))
        .add("queued_bytes", static_cast<uint64_t>(queued));
    records.push_back(std::move(record));
  }
  return listing(records, json);
}

std::string AdminConsole::listGames(bool json) const {
  std::vector<AdminRecord> records;
  for (const auto& [id, game] : lobby_.games) {
    // General chat is kept in the same table as the games but is not listed as one.
    if (id == kGeneralChatId) continue;
    std::vector<std::string> members;
    for (const uint32_t member : game.members) members.push_back(nameOf(lobby_, member));
    AdminRecord record;
    // The game's key doubles as its owner's user id, so both id and owner come from it. The
    // members are joined with commas in the text form and are an array in JSON; players is counted
    // from a separate container and may differ from their number.
    record.add("id", dottedText(id))
        .add("name", game.params.title)
        .add("owner", nameOf(lobby_, id))
        .add("players", static_cast<uint64_t>(game.players.size()))
        .add("max_players", int64_t{game.params.maxPlayers})
        .add("started", game.state == Started)
        .add("members", members);
    records.push_back(std::move(record));
  }
  return listing(records, json);
}

std::string AdminConsole::listBans(bool json) const {
  std::vector<AdminRecord> records;
  for (const Ban& ban : bans_.bans()) {
    AdminRecord record;
    // An empty reason still appears, as reason="", because AdminRecord quotes empty text; each row
    // therefore has the same five fields.
    record.add("range", ban.rangeText())
        .add("expires", ban.expiresText())
        .add("made", utcText(ban.madeAt))
        .add("by", ban.by)
        .add("reason", ban.reason);
    records.push_back(std::move(record));
  }
  return listing(records, json);
}

std::string AdminConsole::listLimits(bool json) const {
  // Works on a copy, so the pointers findLimit() returns do not reach into the live settings.
  Limits limits = lobby_.settings.limits;
  // The [Limits] keys, then the admin connections' own.
  std::vector<std::pair<std::string, int64_t>> values;
  // The result is used without a null check: each name from limitNames() has to be one that
  // findLimit() knows.
  for (const std::string& name : limitNames()) values.emplace_back(name, *findLimit(limits, name));
  values.emplace_back(kAdminSessionTimeoutKey, lobby_.settings.operation.adminSessionTimeoutSeconds);
  AdminRecord record;
  for (const auto& [name, value] : values) record.add(name, value);
  if (json) return record.json() + "\n";
  std::string text;
  // Written as "name value", without the colon of keyLines(), in the order the limit command takes
  // its arguments.
  for (const auto& [name, value] : values) text += name + " " + std::to_string(value) + "\n";
  return text;
}
