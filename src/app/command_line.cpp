/*
 * Turns argument strings into console text or server settings. The information and server type
 * checks compare whole strings and tell by their result whether one matched, while readSettings()
 * picks the later positions by index and reports nothing back.
 */
#include "app/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "net/server_version.h"

namespace {

// Indexes into argv, where 0 is the program name, so a position is present only when argc is
// greater than it.
enum Position { kType = 1, kMaxConnections = 2, kName = 3, kPort = 4, kContinent = 5 };

// C's atoi, with the wrap of an out-of-range value defined: what glibc's
// atoi returns.
int atoiValue(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

}  // namespace

void printUsage(const char* program) {
  std::printf("Usage: %s server_type(LAN|INET) max_connections server_name port_number continent(EU|SA|NA|AV|AS)\n",
              program);
  std::printf("Example: %s INET 16 my_serv 4077 AM\n", program);
  std::fflush(stdout);
}

bool answerInformationRequest(const char* program, const char* argument) {
  if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
    printUsage(program);
    return true;
  }
  if (std::strcmp(argument, "--version") == 0) {
    std::printf("%s\n", serverVersion);
    std::fflush(stdout);
    return true;
  }
  return false;
}

bool readServerType(const char* text, int32_t& type) {
  if (std::strcmp(text, "INET") == 0) {
    type = INET;
  } else if (std::strcmp(text, "LAN") == 0) {
    type = LAN;
  } else {
    return false;
  }
  return true;
}

void readSettings(int argc, const char* const* argv, ServerManager& server) {
  if (argc > kMaxConnections) {
    const int limit = atoiValue(argv[kMaxConnections]);
    // strtol gives 0 for "0" and for "abc" alike, so both select the default, while "16abc" gives
    // 16.
    server.maxConnections = limit == 0 ? NetManager::kDefaultMaxConnections : limit;
  }
  if (argc > kName) server.setServerName(argv[kName]);
  // The cast wraps modulo 65536: 70000 becomes 4464.
  if (argc > kPort) server.port = static_cast<uint16_t>(atoiValue(argv[kPort]));
  if (argc > kContinent) server.setContinent(argv[kContinent]);
}
