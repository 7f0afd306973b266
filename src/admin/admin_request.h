// The admin line protocol's requests: one command per line, read by
// parseAdminLine() into an AdminRequest, or refused with the reason the
// reply's "ERR" line carries.
//
// A line is words separated by blanks (spaces, tabs); the first word is
// the command. The listing commands take the flag --json anywhere among
// their words. Free text (a reason, what say and motd send) is the rest
// of the line as typed, blanks inside kept. A line that holds control
// bytes (other than tabs, and a carriage return at its end) is garbage:
// the caller closes the connection after the error.
//
// Pure functions of the line: no lobby state, so they are tested and
// fuzzed alone. Cost O(line length).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class AdminVerb {
  Help,
  Status,
  Users,
  Games,
  Kick,
  Ban,
  Unban,
  Bans,
  Say,
  Motd,
  Limits,
  Limit,
  Reload,
  ReopenLog,
};

struct AdminRequest {
  AdminVerb verb = AdminVerb::Help;
  bool json = false;
  // kick: the name or address; ban, unban: the address range; limit: the
  // key name.
  std::string target;
  // ban, unban: the range read from target.
  uint32_t network = 0;
  int prefix = 32;
  // ban: seconds it lasts, 0 for ever; limit: the new value.
  int64_t number = 0;
  // kick, ban: the reason; say: the text; motd: the new text ("off"
  // empties it, no text shows it).
  std::string text;
  bool motdOff = false;
};

enum class AdminParse {
  Ok,
  Empty,    // a blank line: no reply
  Bad,      // a line the protocol does not know: "ERR reason"
  Garbage,  // not a line of text: "ERR reason", then the connection closes
};

AdminParse parseAdminLine(std::string_view line, AdminRequest& request, std::string& error);

// The help text: one line per command.
std::string adminHelpText();
