/*
 * Turns the command line into a CliOptions and supplies the usage and help texts. parseCliOptions
 * walks the arguments once, storing options as they come and setting plain words aside; only
 * afterwards does it decide between help, admin mode and a HOST and PORT connection. The number
 * parsers refuse text with anything left over at its end and write their result only on success. A
 * false return comes with a message in error, and options may then be partly filled.
 */
#include "lobby-cli/cli_options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "lobby-cli/cli_session.h"
#include "lobby-cli/command_parser.h"

namespace lobby_cli {
namespace {

bool parseSeconds(const std::string& text, int& ms) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // Trailing text such as the "s" of "2s" is refused. Written as !(seconds >= 0), the test also
  // catches NaN, which strtod accepts and for which seconds < 0 would be false.
  if (end == text.c_str() || *end != '\0' || !(seconds >= 0) || seconds > kMaxWaitSeconds) return false;
  // Rounded rather than cut: 2.5 gives 2500 and 0.0006 gives 1.
  ms = static_cast<int>(std::lround(seconds * 1000));
  return true;
}

bool parsePort(const std::string& text, uint16_t& port) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The range is checked on the long, before the cast: 70000 would otherwise wrap to port 4464. An
  // overflowing number comes back from strtol as its limit and fails here too.
  if (text.empty() || *end != '\0' || value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

std::string usageLine() {
  return "usage: lobby-cli [--bind ADDR] [--hex] [-c COMMAND]... [--wait SECONDS] HOST PORT\n"
         "       lobby-cli --admin PATH [-c COMMAND]...";
}

bool parseCliOptions(int argc, char** argv, CliOptions& options, std::string& error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The value of an option: the next argument, or the text after '='.
    const auto value = [&](std::string_view name, std::string& out) {
      // The '=' must stand right after the name: "--wait=2" yields "2" and leaves the next
      // argument alone.
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        out = std::string(arg.substr(name.size() + 1));
        return true;
      }
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // Advancing i consumes the argument, so the loop does not read it as an option: "-c --hex"
      // stores "--hex" as a command.
      out = argv[++i];
      return true;
    };
    const auto is = [&](std::string_view name) {
      // Needs the bare name or the name and '=', so "--waiting" does not pass for --wait and ends
      // as an unknown option.
      return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=');
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad option later on the line still fails the call.
      options.help = true;
    } else if (arg == "--hex") {
      options.hex = true;
    } else if (is("--bind")) {
      if (!value("--bind", options.bindAddress)) return false;
    } else if (is("--admin")) {
      if (!value("--admin", options.adminPath)) return false;
    } else if (arg == "-c" || is("--command")) {
      // "-c" takes only the next argument: "-c=help" matches neither spelling here and is refused
      // below.
      if (!value(arg == "-c" ? "-c" : "--command", text)) return false;
      // Commands add up in order, whereas a repeated --bind, --admin or --wait replaces the
      // earlier value.
      options.commands.push_back(text);
    } else if (is("--wait")) {
      if (!value("--wait", text)) return false;
      if (!parseSeconds(text, options.waitMs)) {
        error = "--wait takes seconds from 0 to " + std::to_string(kMaxWaitSeconds) + ", not '" + text + "'";
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + std::string(arg);
      return false;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (options.help) return true;
  // Admin mode returns before the HOST and PORT checks, so options.host and options.port keep what
  // they held.
  if (!options.adminPath.empty()) {
    if (!positional.empty()) {
      error = "--admin PATH takes no HOST and PORT";
      return false;
    }
    return true;
  }
  // Counted after the loop, so HOST and PORT may stand before, between or after the options.
  if (positional.size() != 2) {
    error = "HOST and PORT are needed";
    return false;
  }
  options.host = positional[0];
  if (!parsePort(positional[1], options.port)) {
    error = "PORT is a number from 1 to 65535, not '" + positional[1] + "'";
    return false;
  }
  return true;
}

// The waits are printed from CliSession's constants, so the text follows a change of them; the
// division drops any part of a second. The exit statuses and output formats are written out and
// need editing by hand.
std::string helpText() {
  return usageLine() +
         "\n\n"
         "A client of the lobby server for people and scripts. It connects to HOST:PORT and runs\n"
         "commands, from the -c options in order or else line by line from standard input (with\n"
         "line editing and history on a terminal). Every frame that arrives is printed as one line\n"
         "on standard output; problems go to standard error.\n"
         "\n"
         "Options:\n"
         "  --bind ADDR       connect from this local IPv4 address (the server admits one\n"
         "                    connection per address, so several clients on one machine each\n"
         "                    need their own, e.g. 127.0.0.2 and 127.0.0.3)\n"
         "  --hex             also print the bytes of every frame, sent and received\n"
         "  -c COMMAND        run COMMAND; may be given many times; standard input is not read\n"
         "  --wait SECONDS    after the commands, keep printing what arrives for SECONDS\n"
         "  --admin PATH      talk to the server's admin socket at PATH instead (only the\n"
         "                    server's own user and root may); every command is a line of\n"
         "                    the admin protocol (run 'help' there), its reply printed\n"
         "                    without the closing OK; an ERR reply goes to standard error\n"
         "                    and gives status 1\n"
         "  --help            this text\n"
         "\n" +
         commandHelp() +
         "\n"
         "From -c or a non-terminal standard input, each command waits for its answer (at most\n" +
         std::to_string(CliSession::kAnswerWaitMs / 1000) +
         " s; for list, say, leave, state and raw until nothing has arrived for " +
         std::to_string(CliSession::kQuietMs) +
         " ms) before the\n"
         "next one runs. At the end, and on quit, lobby-cli says goodbye (a disconnect frame) and\n"
         "closes the connection.\n"
         "\n"
         "Output: one line per frame that arrives (with --hex, its bytes follow in brackets):\n"
         "  name: accepted | name: refused\n"
         "  chat: TEXT\n"
         "  game: \"TITLE\" by \"CREATOR\", id ID, up to MAX players, values V1 V2 V3  (a list entry)\n"
         "  create: accepted, game ID | create: refused\n"
         "  join: accepted, game \"TITLE\" ... | join: refused\n"
         "  player: slot N \"NAME\", yours | player: slot N \"NAME\", another user's\n"
         "  player state: slot=N flags=0xNN data1=N ...  (a group per block, | between)\n"
         "  player left: slot N\n"
         "  time: MS ms\n"
         "  start: the game has started | start: refused\n"
         "  leave: the game is over, back in General_chat | leave: refused\n"
         "A payload that does not fit its type reads \"TYPE: malformed payload (N bytes: HEX)\".\n"
         "\n"
         "Exit statuses:\n"
         "  0  every awaited answer came and nothing was refused\n"
         "  1  the server refused a name, create, join, start or leave\n"
         "  2  a bad option, or a bad command from -c or a non-terminal input\n"
         "  3  cannot connect (or bind) to the server\n"
         "  4  the server closed the connection\n"
         "  5  an awaited answer did not come in time, or made no sense\n"
         "The first of these to happen decides the status. On a terminal, the lines typed are\n"
         "kept in ~/.lobby_cli_history from one run to the next.\n";
}

}  // namespace lobby_cli
