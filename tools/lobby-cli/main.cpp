// lobby-cli: a command-line client of the lobby server (see --help).
#include <cstdio>
#include <string>

#include "lobby-cli/admin_session.h"
#include "lobby-cli/cli_options.h"
#include "lobby-cli/cli_session.h"
#include "lobby-cli/exit_status.h"
#include "lobby-cli/line_input.h"
#include "lobby-cli/lobby_connection.h"

using namespace lobby_cli;

// Settles usage errors and --help before anything is opened, then runs one of two sessions: admin
// when an admin path is given, otherwise the lobby connection. Each session takes the commands
// from the options if there are any, else reads standard input, and its result becomes the exit
// status.
int main(int argc, char** argv) {
  CliOptions options;
  std::string error;
  if (!parseCliOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "lobby-cli: %s\n%s\n", error.c_str(), usageLine().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(helpText().c_str(), stdout);
    return kExitOk;
  }
  if (!options.adminPath.empty()) {
    installStopHandlers();
    AdminSession admin;
    if (!admin.open(options.adminPath, error)) {
      std::fprintf(stderr, "lobby-cli: %s\n", error.c_str());
      return kExitCannotConnect;
    }
    if (!options.commands.empty()) return admin.runCommands(options.commands);
    const auto input = LineInput::forStandardInput("admin> ");
    return admin.runInput(*input);
  }
  LobbyConnection connection;
  if (!connection.open(options.host, options.port, options.bindAddress, error)) {
    std::fprintf(stderr, "lobby-cli: %s\n", error.c_str());
    return kExitCannotConnect;
  }
  // Installed only once connected: until then Ctrl-C keeps the effect it had at the start, also
  // during the connect's wait.
  installStopHandlers();
  // The connection is declared before the session, so it is destroyed after it.
  CliSession session(options, connection);
  if (!options.commands.empty()) return session.runCommands(options.commands);
  const auto input = LineInput::forStandardInput("lobby> ");
  return session.runInput(*input);
}
