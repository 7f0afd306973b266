/*
 * Checks how the server's command line becomes settings: which type words are accepted, what each
 * further position sets, and what the usage text says. The first two tests walk tables of cases,
 * and a failed check names the input it came from. Settings are read into newly made managers for
 * each case, so no value carries over from one case to the next.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "lobby/server_manager.h"
#include "net/net_manager.h"

namespace {

TEST(CommandLine, ServerTypeIsExactlyInetOrLan) {
  const struct {
    const char* text;
    bool known;
    int32_t type;
  } cases[] = {{"INET", true, INET}, {"LAN", true, LAN},   {"inet", false, -1}, {"lan", false, -1},
               {"INETX", false, -1}, {"LA", false, -1},    {"", false, -1},     {"LAN ", false, -1}};
  for (const auto& c : cases) {
    // Preset to -1, so a rejected word passes only if -1 is still there after the call.
    int32_t type = -1;
    EXPECT_EQ(readServerType(c.text, type), c.known) << '"' << c.text << '"';
    EXPECT_EQ(type, c.type) << '"' << c.text << '"';
  }
}

struct Settings {
  int32_t maxConnections;
  std::string name;
  uint16_t port;
  std::string continent;
};

// The array has no null pointer after the last argument, so readSettings must stop by the count.
Settings settingsOf(std::vector<const char*> args) {
  NetManager net;
  ServerManager server(net);
  readSettings(static_cast<int>(args.size()), args.data(), server);
  return {server.maxConnections, server.serverName, server.port, server.continent};
}

// Positions left out show the defaults: 16, empty name, port 0. "0" and "abc" also leave 16, while
// "-3" is taken as it is. Ports wrap modulo 65536, so -1 gives 65535.
TEST(CommandLine, SettingsAreReadAsTheirPositionsSay) {
  const struct {
    std::vector<const char*> args;
    int32_t maxConnections;
    const char* name;
    uint16_t port;
    const char* continent;
  } cases[] = {
      {{"server", "LAN"}, 16, "", 0, ""},
      {{"server", "INET", "16", "my_serv", "4077", "AM"}, 16, "my_serv", 4077, "AM"},
      {{"server", "LAN", "0"}, 16, "", 0, ""},
      {{"server", "LAN", "abc"}, 16, "", 0, ""},
      {{"server", "LAN", "-3"}, -3, "", 0, ""},
      {{"server", "LAN", "40", "a b&c"}, 40, "a b&c", 0, ""},
      {{"server", "LAN", "8", "x", "69613"}, 8, "x", 4077, ""},  // 65536 + 4077
      {{"server", "LAN", "8", "x", "-1"}, 8, "x", 65535, ""},
      {{"server", "LAN", "8", "x", "4077", "EU", "extra"}, 8, "x", 4077, "EU"},
  };
  for (const auto& c : cases) {
    const Settings read = settingsOf(c.args);
    // Copied into strings so a failure prints the texts without pointer values.
    const std::string line = testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end()));
    EXPECT_EQ(read.maxConnections, c.maxConnections) << line;
    EXPECT_EQ(read.name, c.name) << line;
    EXPECT_EQ(read.port, c.port) << line;
    EXPECT_EQ(read.continent, c.continent) << line;
  }
}

TEST(CommandLine, UsageNamesTheProgram) {
  testing::internal::CaptureStdout();
  printUsage("./srv");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Usage: ./srv server_type(LAN|INET) max_connections server_name port_number "
            "continent(EU|SA|NA|AV|AS)\n"
            "Example: ./srv INET 16 my_serv 4077 AM\n");
}

}  // namespace
