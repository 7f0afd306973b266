/*
 * Compares the lobby's tables with each other and with the network's connection records, changing
 * none of them. The checks share one report string: a broken rule adds a line to it and turns the
 * result false. Apart from checkUser, which stops at a user's first mismatch, they go on after a
 * failure, so one run shows the related damage together. The two abort functions print the report
 * and end the process. For a ServerManager the tables are checked first, so the timer rules are
 * looked at only once the tables have passed.
 */
#include "lobby/lobby_invariants.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "common/format_text.h"
#include "common/ipv4.h"
#include "games/game_lobby.h"
#include "lobby/server_manager.h"
#include "net/net_invariants.h"
#include "net/net_manager.h"

namespace {

// The 2 and 3 are parameter positions, counting report as 1: the format string, and the first
// argument that it formats.
void addLine(std::string& report, const char* format, ...) LOBBY_PRINTF_FORMAT(2, 3);

void addLine(std::string& report, const char* format, ...) {
  std::string line;
  va_list arguments;
  va_start(arguments, format);
  formatTextV(line, format, arguments);
  va_end(arguments);
  // Appends and never clears, so lines that earlier checks wrote stay in front.
  report += line;
  report += '\n';
}

// Escaping keeps a name with a line break or other control byte from splitting or garbling its
// report line.
std::string quoted(const std::string& text) { return '"' + escapeControlBytes(text) + '"'; }

// Tests the numbering without searching for gaps: count numbers that all lie in 0..count-1 with no
// repeat must fill that range. Players 0 and 2 with free slot 1 give count 3 and pass; players 0
// and 3 with free slot 1 also give count 3, but 3 lies outside 0..2.
bool checkSlots(const char* gameText, const Game& game, std::string& report) {
  bool ok = true;
  for (const auto& [key, player] : game.players) {
    if (key == player.slot) continue;
    addLine(report, "game %s: the player under key %d has slot %d", gameText, key, int{player.slot});
    ok = false;
  }
  // Keys and free slots together are 0 .. K-1, each once.
  const size_t count = game.players.size() + game.freeSlots.size();
  std::vector<int> seen(count, 0);
  auto take = [&](int32_t slot, const char* where) {
    if (slot < 0 || static_cast<size_t>(slot) >= count) {
      // count - 1 cannot wrap round here: take() runs only for an entry that count includes, so
      // count is at least 1. An empty game without free slots never calls it.
      addLine(report, "game %s: %s slot %d is outside 0..%zu", gameText, where, int{slot}, count - 1);
      ok = false;
    } else if (++seen[static_cast<size_t>(slot)] == 2) {
      // Reached only when the tally becomes exactly 2, so a number met three times is still
      // reported once.
      addLine(report, "game %s: slot %d is both used and free, or free twice", gameText, int{slot});
      ok = false;
    }
  };
  for (const auto& [key, player] : game.players) take(key, "player");
  for (const int32_t slot : game.freeSlots) take(slot, "free");
  return ok;
}

// Builds the set of owners from the players, then compares it with the member list in both
// directions. One direction alone would miss either a member without players or an owner who was
// never listed.
bool checkMembers(const char* gameText, const Game& game, std::string& report) {
  bool ok = true;
  std::set<uint32_t> owners;
  for (const auto& [key, player] : game.players) owners.insert(player.owner);
  std::set<uint32_t> members;
  for (const uint32_t member : game.members) {
    // insert() reports false for a member already seen, so a repeat gives the "listed twice" line
    // and is not tested for players again.
    if (!members.insert(member).second) {
      addLine(report, "game %s: member %s is listed twice", gameText, dottedText(member).c_str());
      ok = false;
    } else if (owners.count(member) == 0) {
      addLine(report, "game %s: member %s owns no player", gameText, dottedText(member).c_str());
      ok = false;
    }
  }
  for (const uint32_t owner : owners) {
    if (members.count(owner) != 0) continue;
    addLine(report, "game %s: owner %s is not a member", gameText, dottedText(owner).c_str());
    ok = false;
  }
  return ok;
}

// slotsByOwner lists each owner's slots once, ascending, and nothing else:
// joins announce and leaves remove by it.
bool checkSlotsByOwner(const char* gameText, const Game& game, std::string& report) {
  bool ok = true;
  // Total of the slots listed under the owners, compared with the number of players after the
  // loop.
  size_t indexed = 0;
  for (const auto& [owner, slots] : game.slotsByOwner) {
    const std::string ownerText = dottedText(owner);
    if (slots.empty()) {
      addLine(report, "game %s: owner %s is indexed with no slot", gameText, ownerText.c_str());
      ok = false;
    }
    // Shows that a listed slot exists and belongs to this owner, then that the list rises
    // strictly: 1, 1 fails just as 2, 1 does. The i != 0 test keeps the first slot from being
    // compared with one before the list.
    for (size_t i = 0; i < slots.size(); ++i) {
      const auto player = game.players.find(slots[i]);
      if (player == game.players.end() || player->second.owner != owner) {
        addLine(report, "game %s: slot %d is indexed under %s, who has no player there", gameText, int{slots[i]},
                ownerText.c_str());
        ok = false;
      } else if (i != 0 && slots[i - 1] >= slots[i]) {
        addLine(report, "game %s: the slots of %s are not ascending at %d", gameText, ownerText.c_str(),
                int{slots[i]});
        ok = false;
      }
    }
    indexed += slots.size();
  }
  // Catches a player that the index leaves out. Where the loop found no fault, no slot is listed
  // twice, within one owner or across two, so equal totals mean that the index covers the players
  // exactly.
  if (indexed != game.players.size()) {
    addLine(report, "game %s: %zu slots indexed by owner, %zu players", gameText, indexed, game.players.size());
    ok = false;
  }
  return ok;
}

// Looking up the members is enough to cover the players' owners too, since checkMembers reports
// any difference between the two sets.
bool checkOwnersKnown(const char* gameText, const Game& game, const UserTable& users,
                      std::string& report) {
  bool ok = true;
  for (const uint32_t member : game.members) {
    if (users.count(member) != 0) continue;
    addLine(report, "game %s: member %s is no user", gameText, dottedText(member).c_str());
    ok = false;
  }
  return ok;
}

// The tests build on one another, from id to record to address to socket, so the first mismatch
// ends the check of this user.
bool checkUser(uint32_t key, const User& user, const NetManager& net, std::string& report) {
  const std::string keyText = dottedText(key);
  if (user.id != key) {
    addLine(report, "user %s: the record holds id %s", keyText.c_str(), dottedText(user.id).c_str());
    return false;
  }
  // A lost user may still carry the number of a socket that is gone or now belongs to someone
  // else, so it is not looked up. The server's own user has no connection at all.
  if (!user.connected || key == kServerUserId) return true;
  const auto found = net.connections().find(user.socket);
  if (found == net.connections().end()) {
    addLine(report, "user %s: connected, but socket %d has no connection record", keyText.c_str(), user.socket);
    return false;
  }
  const Connection& record = found->second;
  // The walk in serveConnections finds a user by the address in the connection record. With
  // another address there, this socket's frames would be served as a different user's, or not at
  // all.
  if (ipv4Id(record.address) != key) {
    addLine(report, "user %s: connected, but the record of socket %d is from %s", keyText.c_str(), user.socket,
            dottedText(record.address).c_str());
    return false;
  }
  // A closed record is not held to its socket number. It may remain until the walk that marks its
  // user lost.
  if (!record.closed && record.socket != user.socket) {
    addLine(report, "user %s: the open record under socket %d holds socket %d", keyText.c_str(), user.socket,
            record.socket);
    return false;
  }
  return true;
}

// The table's count of records per name equals the records' own names.
bool checkNameCounts(const UserTable& users, std::string& report) {
  // Recounted from the records themselves, this is the reference against which the table's own
  // counts are tested, first for names that are carried, then for names that are only counted.
  std::map<std::string, size_t> carried;
  for (const auto& [key, user] : users) ++carried[user.name];
  bool ok = true;
  for (const auto& [name, count] : carried) {
    if (users.countNamed(name) == count) continue;
    addLine(report, "name %s: carried by %zu users, counted %zu times", quoted(name).c_str(), count,
            users.countNamed(name));
    ok = false;
  }
  for (const std::string_view name : users.namedViews()) {
    // The index holds views of the records' names: one changed beside it
    // reads (as far as the old length goes) as no record's name, or is
    // listed under the name it had.
    if (users.namedViews().count(name) != 0 && carried.count(std::string(name)) != 0) continue;
    addLine(report, "name %s: counted, carried by no user", quoted(std::string(name)).c_str());
    ok = false;
  }
  // The empty name has a count of its own beside the index. If a user carries it, the first loop
  // has already compared it through countNamed(), which leaves only a count without a carrier to
  // catch here.
  if (users.namelessCount() != 0 && carried.count("") == 0) {
    addLine(report, "the empty name: counted %zu times, carried by no user", users.namelessCount());
    ok = false;
  }
  return ok;
}

// Membership stands for having players, a link that checkMembers tests separately. A game id that
// is not in the table gives false.
bool hasPlayersIn(const GameLobby& lobby, uint32_t gameId, uint32_t userId) {
  const auto found = lobby.games.find(gameId);
  return found != lobby.games.end() && found->second.isMember(userId);
}

// One room at a time: a member of a created game is there as its current
// game or as its away game; only a user in General_chat has an away game,
// and still has players there; a user with players in its current game has
// none in General_chat. So nobody has players in two created games, nor
// hears General_chat beside the game its chat goes to.
bool checkOneRoom(const GameLobby& lobby, std::string& report) {
  bool ok = true;
  // This loop goes from the rooms to their members, the second from the users to their away games.
  // An away game that has ended or lost the user's players shows up only in the second.
  for (const auto& [key, game] : lobby.games) {
    for (const uint32_t member : game.members) {
      const User* user = lobby.users.lookup(member);
      if (user == nullptr) continue;  // reported as no user
      if (key == kGeneralChatId) {
        // Being in General_chat as the current game is fine, and so is a current game without
        // players of this user, such as one it created but has not joined.
        if (user->currentGame == kGeneralChatId || !hasPlayersIn(lobby, user->currentGame, member)) continue;
        addLine(report, "user %s: has players in General_chat and in its current game %s", dottedText(member).c_str(),
                dottedText(user->currentGame).c_str());
        ok = false;
      } else if (user->currentGame != key && user->awayGame != key) {
        addLine(report, "user %s: has players in game %s, which is neither its current game %s nor its away game %s",
                dottedText(member).c_str(), dottedText(key).c_str(), dottedText(user->currentGame).c_str(),
                dottedText(user->awayGame).c_str());
        ok = false;
      }
    }
  }
  for (const auto& [key, user] : lobby.users) {
    // 0 stands for no away game.
    if (user.awayGame == 0) continue;
    if (user.currentGame != kGeneralChatId) {
      addLine(report, "user %s: away from game %s while in game %s", dottedText(key).c_str(),
              dottedText(user.awayGame).c_str(), dottedText(user.currentGame).c_str());
      ok = false;
    } else if (!hasPlayersIn(lobby, user.awayGame, key)) {
      addLine(report, "user %s: away from game %s, which holds no player of it", dottedText(key).c_str(),
              dottedText(user.awayGame).c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool checkLobbyInvariants(const GameLobby& lobby, const NetManager& net, std::string& report) {
  bool ok = true;
  // The call stands to the left of && so that it runs even when ok is already false. The other way
  // round, the first failure would skip the checks after it.
  for (const auto& [key, user] : lobby.users) ok = checkUser(key, user, net, report) && ok;
  ok = checkNameCounts(lobby.users, report) && ok;
  for (const auto& [key, game] : lobby.games) {
    const std::string gameText = dottedText(key);
    // A wrong id does not end the check of this game; the lines that follow name it by its key.
    if (game.id != key) {
      addLine(report, "game %s: the record holds id %s", gameText.c_str(), dottedText(game.id).c_str());
      ok = false;
    }
    ok = checkSlots(gameText.c_str(), game, report) && ok;
    ok = checkMembers(gameText.c_str(), game, report) && ok;
    ok = checkSlotsByOwner(gameText.c_str(), game, report) && ok;
    ok = checkOwnersKnown(gameText.c_str(), game, lobby.users, report) && ok;
    // Slot numbers travel as one byte: a created game that held more
    // players would announce two of them under one number.
    if (key != kGeneralChatId && game.players.size() > kMaxGamePlayers) {
      addLine(report, "game %s: %zu players, more than %zu", gameText.c_str(), game.players.size(), kMaxGamePlayers);
      ok = false;
    }
  }
  ok = checkOneRoom(lobby, report) && ok;
  // Every turn delivers what it gathered before the next one starts.
  if (lobby.relaysWaiting() != 0) {
    addLine(report, "%u gathered relay frames were never delivered", unsigned{lobby.relaysWaiting()});
    ok = false;
  }
  // Called before ok is tested, so the network's broken rules are reported along with the lobby's.
  return checkNetInvariants(net, report) && ok;
}

// Prints keys beside the ids and slots they should equal instead of assuming that they agree,
// because the text is wanted when some rule is broken.
std::string describeLobbyTables(const GameLobby& lobby, const NetManager& net) {
  std::string text;
  addLine(text, "users (%zu):", lobby.users.size());
  for (const auto& [key, user] : lobby.users) {
    addLine(text, "  %s: id %s socket %d %s lostAt %lld game %s away %s name %s", dottedText(key).c_str(),
            dottedText(user.id).c_str(), user.socket, user.connected ? "connected" : "not connected",
            static_cast<long long>(user.lostAt), dottedText(user.currentGame).c_str(),
            dottedText(user.awayGame).c_str(), quoted(user.name).c_str());
  }
  addLine(text, "games (%zu):", lobby.games.size());
  for (const auto& [key, game] : lobby.games) {
    std::string players;
    for (const auto& [slot, player] : game.players) {
      // A player under key 2 whose slot is 5 shows as 2=5 followed by its owner, which makes a
      // mismatch visible.
      players += ' ' + std::to_string(slot) + '=' + std::to_string(player.slot) + ':' + dottedText(player.owner);
    }
    std::string freeSlots;
    for (const int32_t slot : game.freeSlots) freeSlots += ' ' + std::to_string(slot);
    std::string members;
    for (const uint32_t member : game.members) members += ' ' + dottedText(member);
    addLine(text, "  %s: id %s state %d max %d name %s", dottedText(key).c_str(), dottedText(game.id).c_str(),
            int{game.state}, int{game.params.maxPlayers}, quoted(game.name).c_str());
    text += "    players (key=slot:owner):" + players + "\n";
    text += "    freeSlots:" + freeSlots + "\n";
    text += "    members:" + members + "\n";
  }
  // The two counts can differ in sound tables: the records include closed ones that await the
  // purge, while connectionCount covers open ones.
  addLine(text, "connections (%zu records, connectionCount %d, listener %d):", net.connections().size(),
          net.connectionCount(), net.listener());
  for (const auto& [socket, record] : net.connections()) {
    addLine(text, "  %d: socket %d %s from %s, %zu bytes in, %zu bytes out", socket, record.socket,
            record.closed ? "closed" : "open", dottedText(record.address).c_str(), record.input.unreadSize(),
            record.output.unreadSize());
  }
  return text;
}

// The tables are turned into text only after a failure, so a passing check does not pay for the
// dump.
void abortOnBrokenLobbyInvariants(const GameLobby& lobby, const NetManager& net) {
  std::string report;
  if (checkLobbyInvariants(lobby, net, report)) return;
  const std::string tables = describeLobbyTables(lobby, net);
  std::fprintf(stderr, "Lobby invariant broken:\n%s%s", report.c_str(), tables.c_str());
  // abort() need not flush open streams, so the report is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// Sets timer ids against the state they serve, in both directions where a timer must run exactly
// while something waits. A missing timer would leave senders or lost users waiting for a step that
// never comes.
bool checkLobbyTimers(const ServerManager& server, const NetManager& net, std::string& report) {
  bool ok = true;
  const TimerQueue& timers = net.loop().timers();
  // A nonzero id is not enough: one whose timer has run or was cancelled is no longer scheduled
  // and counts as not running.
  auto running = [&](TimerId id) { return id != 0 && timers.scheduled(id); };
  // The holds of the flood gate keep one timer, at the earliest hold's end.
  const HeldSockets& held = server.floodGate_.held();
  // Detached holds have no loop to keep a timer on, so there is nothing to compare.
  if (held.attached()) {
    if (running(held.timer()) != (held.size() != 0)) {
      addLine(report, "the held senders' timer is %s, with %zu senders held", running(held.timer()) ? "armed" : "not armed",
              held.size());
      ok = false;
    } else if (held.size() != 0 && held.armedForMs() != *held.nextDueMs()) {
      // nextDueMs() has a value here because size() was tested first. A timer armed for 500 while
      // the earliest hold ends at 300 would wake that sender 200 ms late.
      addLine(report, "the held senders' timer is armed for %lld, the earliest hold ends at %lld",
              static_cast<long long>(held.armedForMs()), static_cast<long long>(*held.nextDueMs()));
      ok = false;
    }
  }
  // The grace of the senders held for the output total runs while any is.
  const bool graceRuns = running(server.outputGraceTimer_) || server.outputGraceOver_;
  // When the grace timer fires it clears its id and sets outputGraceOver_, while the senders stay
  // held until wakeOutputHeld() runs. Without the flag, that interval would look like a hold
  // without its grace.
  if (graceRuns != !server.outputHeld_.empty()) {
    addLine(report, "the output hold's grace %s, with %zu senders held for the output total",
            graceRuns ? "runs" : "does not run", server.outputHeld_.size());
    ok = false;
  }
  // A lost user waits for the forget timer (or for a forget step already due).
  for (const uint32_t id : server.absentUsers_) {
    const auto at = server.users.find(id);
    // Passes over ids that are no longer users, users that are connected again, and those without
    // a time of loss.
    if (at == server.users.end() || at->second.connected || at->second.lostAt == 0) continue;
    if (!running(server.forgetTimer_) && !server.forgetDue_) {
      addLine(report, "user %s is lost, but no forget step is due or timed", dottedText(id).c_str());
      ok = false;
    }
    // The forget timer and its due flag are shared, so the first lost user found answers for the
    // rest.
    break;
  }
  // The gate's reservations and warnings go with the user they are of.
  server.floodGate_.forEachUserKept([&](uint32_t id) {
    // This return leaves only the callback for one id; the walk over the kept users goes on.
    if (server.users.count(id) != 0) return;
    addLine(report, "the flood gate keeps a reservation or warning of %s, a user no longer known",
            dottedText(id).c_str());
    ok = false;
  });
  // An id of 0 means that no sweep timer has been made, which is allowed. Any other id must still
  // be scheduled.
  if (server.budgetSweepTimer_ != 0 && !running(server.budgetSweepTimer_)) {
    addLine(report, "the budgets' sweep timer is gone");
    ok = false;
  }
  return ok;
}

void abortOnBrokenLobbyInvariants(const ServerManager& server, const NetManager& net) {
  // The cast selects the GameLobby overload. Without it the call would pick this same function and
  // recurse without end.
  abortOnBrokenLobbyInvariants(static_cast<const GameLobby&>(server), net);
  std::string report;
  if (checkLobbyTimers(server, net, report)) return;
  // The tables are not printed here, as they have just passed their own check.
  std::fprintf(stderr, "Lobby timer rule broken:\n%s", report.c_str());
  std::fflush(stderr);
  std::abort();
}
