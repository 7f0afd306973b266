// The rules that the lobby's tables obey between two main-loop passes, and
// a check of them for tests, fuzzers and checked builds.
//
// Rules, each one trusted by the lookups and handlers of the lobby:
//   - every `users` key equals its user's id, and every `games` key its
//     game's id: a record that find-or-insert made (id 0 under another key)
//     would be found by its key's user as its own game, listed and joined;
//   - in every game: every `players` key equals its player's slot; the keys
//     of `players` and the numbers in `freeSlots` are exactly 0 .. K-1, each
//     once; `members` holds each owner of a player exactly once and nothing
//     else (its order is not checked), and each member is a user: players
//     of a forgotten user would keep their game from ever ending;
//     `slotsByOwner` lists each owner's slots once, ascending, and no other
//     slot: joins and leaves walk it instead of every player; a created
//     game holds at most kMaxGamePlayers, since slot numbers travel as one
//     byte;
//   - one room at a time: a user has players in a created game only when it
//     is the user's current game, or its away game (User::awayGame); a user
//     with an away game is in General_chat and still has players there;
//     and a user with players in its current game has none in General_chat.
//     Hence nobody has players in two created games. A user may also have
//     players nowhere (it left its game), or only in General_chat while its
//     current game is its own one that it created without players. A lost
//     user keeps what it had; when it comes back it is in General_chat and
//     the created game it had players in becomes its away game, which a
//     join of that game takes up again, any other join or create leaves,
//     and the forget step leaves;
//   - the user table's count of records per name agrees with the names the
//     records carry: the name check trusts it;
//   - no relay that a turn gathered waits undelivered: its frames would
//     reach the members after what later turns send them;
//   - every connected user other than the server's own (id 0, socket -1)
//     has a connection record under its socket whose address is the user's
//     id, and that record is open, or closed so lately that the next walk
//     still sees it (a connection that a master-list exchange removed after
//     this pass's walk; the purge of this pass already ran, so a record
//     that the walk missed is gone, not closed);
//   - the network manager's own rules (net/net_invariants.h): its side lists
//     agree with its records, and connectionCount equals its open records.
// Records without a user are allowed: the listener's, the outgoing one of a
// master-list fetch, and connections added during that fetch, whose users
// the next pass makes; so are descriptors others watch on the loop, which
// have no record at all.
//
// The check reads the tables only. Cost O(users + connections + players of
// all games + the network manager's list entries, log of each), once per
// pass where enabled.
#pragma once

#include <string>

class GameLobby;
class NetManager;
class ServerManager;

// True when every rule holds. Otherwise appends one line per broken rule to
// report and returns false.
bool checkLobbyInvariants(const GameLobby& lobby, const NetManager& net, std::string& report);

// The tables as text, one line per user, game and connection, for a report
// of a broken rule.
std::string describeLobbyTables(const GameLobby& lobby, const NetManager& net);

// Checks the rules; when one is broken, writes what broke and the tables to
// standard error and aborts, so a test run fails loudly at the pass that
// broke it. Checked builds (LOBBY_CHECK_INVARIANTS) call it after every pass.
void abortOnBrokenLobbyInvariants(const GameLobby& lobby, const NetManager& net);

// The lobby's timers on the network manager's loop against what they stand
// for: the flood gate's timer is armed exactly while a sender is held, at
// the earliest hold's end; the output hold's grace runs (or is over)
// exactly while senders wait for the output total; a lost user has a
// forget step timed or due; the budgets' sweep timer, once made, runs; and
// the flood gate keeps reservations and warnings only of known users.
bool checkLobbyTimers(const ServerManager& server, const NetManager& net, std::string& report);
// Both checks above, for a ServerManager; aborts as above.
void abortOnBrokenLobbyInvariants(const ServerManager& server, const NetManager& net);
