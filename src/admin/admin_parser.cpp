// Reading one admin line into a request.
#include <vector>

#include "admin/admin_request.h"
#include "admin/ban_list.h"
#include "config/server_settings.h"

namespace {

// One word of the line. The view points into the caller's line, which must outlive it; end lets
// restOf() cut free text from the line itself instead of joining words again, which would lose the
// blanks between them.
struct Word {
  std::string_view text;
  size_t end;  // the offset just past it in the line
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<Word> splitWords(std::string_view line) {
  std::vector<Word> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    // Blanks at the end of the line leave at equal to start, and no empty word may come of them:
    // the argument counts rely on it.
    if (at > start) words.push_back({line.substr(start, at - start), at});
  }
  return words;
}

// The line after word index `after`, blanks around it dropped.
std::string restOf(std::string_view line, const std::vector<Word>& words, size_t after) {
  // words[0] is the command, so after counts the words to skip beyond it. For "kick bob  too
  // loud" and after 1 the cut is at offset 8 and the result is "too  loud". With no such word the
  // text is empty.
  if (after >= words.size()) return {};
  std::string_view rest = line.substr(words[after].end);
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
  std::string text(rest);
  // Reasons go to a tab-separated file.
  for (char& c : text) {
    if (c == '\t') c = ' ';
  }
  return text;
}

struct VerbName {
  const char* name;
  AdminVerb verb;
  bool listing;  // takes --json
};

// Names are matched exactly, case included. Where listing is false, --json stays an ordinary word:
// "help --json" is refused for having an argument, and "say --json" sends that text.
constexpr VerbName kVerbs[] = {
    {"help", AdminVerb::Help, false},     {"status", AdminVerb::Status, true}, {"users", AdminVerb::Users, true},
    {"games", AdminVerb::Games, true},    {"kick", AdminVerb::Kick, false},    {"ban", AdminVerb::Ban, false},
    {"unban", AdminVerb::Unban, false},   {"bans", AdminVerb::Bans, true},     {"say", AdminVerb::Say, false},
    {"motd", AdminVerb::Motd, false},     {"limits", AdminVerb::Limits, true}, {"limit", AdminVerb::Limit, false},
    {"reload", AdminVerb::Reload, false}, {"reopen-log", AdminVerb::ReopenLog, false},
};

AdminParse bad(std::string& error, std::string text) {
  error = std::move(text);
  return AdminParse::Bad;
}

// The ADDRESS[/PREFIX] of ban and unban: kept as typed for the replies,
// and read into the request's range.
bool readRange(std::string_view word, AdminRequest& request) {
  // Set before the range is read, so that the error for a bad range can quote what was typed.
  request.target = std::string(word);
  return parseAddressRange(word, request.network, request.prefix);
}

// Checks the argument count for the verb and fills the fields that verb uses. It needs at least
// one word and request.verb already set; on Bad the request may be partly filled, so the caller
// should use error alone.
AdminParse readArguments(std::string_view line, const std::vector<Word>& words, AdminRequest& request,
                         std::string& error) {
  const size_t count = words.size() - 1;
  switch (request.verb) {
    case AdminVerb::Help:
    case AdminVerb::Status:
    case AdminVerb::Users:
    case AdminVerb::Games:
    case AdminVerb::Bans:
    case AdminVerb::Limits:
    case AdminVerb::Reload:
    case AdminVerb::ReopenLog:
      if (count != 0) return bad(error, "usage: " + std::string(words[0].text) + " takes no arguments");
      return AdminParse::Ok;
    case AdminVerb::Kick:
      if (count < 1) return bad(error, "usage: kick NAME|ADDRESS [REASON]");
      request.target = std::string(words[1].text);
      request.text = restOf(line, words, 1);
      return AdminParse::Ok;
    case AdminVerb::Ban: {
      if (count < 1) return bad(error, "usage: ban ADDRESS[/PREFIX] [DURATION] [REASON]");
      if (!readRange(words[1].text, request)) return bad(error, "not an address or address/prefix: " + request.target);
      size_t reasonAfter = 1;
      if (count >= 2 && parseDuration(words[2].text, request.number)) reasonAfter = 2;
      request.text = restOf(line, words, reasonAfter);
      return AdminParse::Ok;
    }
    case AdminVerb::Unban:
      if (count != 1) return bad(error, "usage: unban ADDRESS[/PREFIX]");
      if (!readRange(words[1].text, request)) return bad(error, "not an address or address/prefix: " + request.target);
      return AdminParse::Ok;
    case AdminVerb::Say:
      if (count < 1) return bad(error, "usage: say TEXT");
      request.text = restOf(line, words, 0);
      return AdminParse::Ok;
    case AdminVerb::Motd:
      request.text = restOf(line, words, 0);
      // The whole text has to be "off": "motd off today" sets a message. The bare command passes
      // with empty text, which asks to see the message.
      request.motdOff = request.text == "off";
      return AdminParse::Ok;
    case AdminVerb::Limit: {
      if (count != 2) return bad(error, "usage: limit NAME VALUE");
      request.target = std::string(words[1].text);
      // A default Limits serves just to check that the name exists, so parsing never touches the
      // lobby's live settings.
      Limits limits;
      if (findLimit(limits, request.target) == nullptr) return bad(error, "no such limit: " + request.target);
      if (!readSettingValue(std::string(words[2].text), request.number)) {
        return bad(error, "a limit is a whole number from 0 to " + std::to_string(kMaxSettingValue));
      }
      return AdminParse::Ok;
    }
  }
  // Each AdminVerb has a case above that returns; this line gives the function a result for a
  // value outside the enum. A new verb needs its own case, or it ends here.
  return bad(error, "unknown command");
}

}  // namespace

// The order matters: the line is checked for control bytes before it is split, and --json is taken
// out before the arguments are counted. The request is reset first, so one that is used again
// carries nothing over from the line before.
AdminParse parseAdminLine(std::string_view line, AdminRequest& request, std::string& error) {
  request = AdminRequest{};
  // One carriage return is dropped ahead of the control byte check; otherwise lines ending in CR
  // LF would count as garbage.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (const char c : line) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass
    // for a control byte. Such bytes are accepted, so names outside ASCII can be typed.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      error = "garbage: a control byte in the line";
      return AdminParse::Garbage;
    }
  }
  std::vector<Word> words = splitWords(line);
  if (words.empty()) return AdminParse::Empty;
  const VerbName* found = nullptr;
  for (const VerbName& known : kVerbs) {
    if (words[0].text == known.name) found = &known;
  }
  if (found == nullptr) return bad(error, "unknown command " + std::string(words[0].text) + " (try help)");
  request.verb = found->verb;
  if (found->listing) {
    const size_t before = words.size();
    // Takes out each --json wherever it stands, so "users --json" reaches readArguments() with a
    // count of 0. The command itself is already matched and stays at words[0].
    std::erase_if(words, [](const Word& word) { return word.text == "--json"; });
    request.json = words.size() != before;
  }
  return readArguments(line, words, request, error);
}

// Written by hand, apart from kVerbs: a command added to that table needs its line here as well.
std::string adminHelpText() {
  return "help                                   these lines\n"
         "status [--json]                        version, mode, port, uptime, connections, users, games, traffic\n"
         "users [--json]                         every user: id, address, name, since, game, idle, queued bytes\n"
         "games [--json]                         every game: id, name, owner, players, started, members\n"
         "kick NAME|ADDRESS [REASON]             close a user's connection and forget it now\n"
         "ban ADDRESS[/PREFIX] [DURATION] [REASON]  refuse an address (DURATION like 90s, 30m, 12h, 7d)\n"
         "unban ADDRESS[/PREFIX]                 lift a ban\n"
         "bans [--json]                          the bans in force\n"
         "say TEXT                               a notice to everyone in General_chat\n"
         "motd [TEXT|off]                        show, set or remove the message of the day\n"
         "limits [--json]                        the limits in force\n"
         "limit NAME VALUE                       change a limit now (until the next reload)\n"
         "reload                                 read lobby.ini and the bans again, as SIGHUP does\n"
         "reopen-log                             rename zorserver.log (NAME-DATE-TIME.log) and start a new one\n";
}
