// The command line of lobby-cli:
//   lobby-cli [--bind ADDR] [--hex] [-c COMMAND]... [--wait SECONDS] HOST PORT
//   lobby-cli --admin PATH [-c COMMAND]...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lobby_cli {

struct CliOptions {
  std::string bindAddress;            // empty: any local address
  bool hex = false;                   // also print every frame's bytes
  std::vector<std::string> commands;  // -c: run these instead of reading stdin
  int waitMs = 0;                     // --wait: keep printing after the commands
  bool help = false;
  std::string adminPath;              // --admin: the server's admin socket instead of HOST PORT
  std::string host;
  uint16_t port = 0;
};

// False with a one-line error when the command line does not fit.
bool parseCliOptions(int argc, char** argv, CliOptions& options, std::string& error);

// "usage: lobby-cli ..." alone, for errors.
std::string usageLine();
// The --help text: usage, options, commands, what is printed, statuses.
std::string helpText();

}  // namespace lobby_cli
