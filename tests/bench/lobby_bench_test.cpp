// lobby-bench, every scenario once at a tiny size against each real server
// it speaks to: the lobby server, the minimal relay and redis-server (when
// installed); the lobby's own scenarios (games, goodbyes) are refused by the
// others. Only that the run completes and its counts hold is checked;
// its figures are times and are measured by bench.sh, never asserted.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_servers.h"
#include "support/temp_folder.h"

namespace {

using Result = std::map<std::string, std::string>;

// One row serves each target: LobbyBenchTest runs args against the server and compares the RESULT
// line with equal, positive and present. A row that is lobbyOnly has these checked for the lobby
// alone.
struct Scenario {
  // Becomes part of the gtest name, so it must be unique in the table and hold letters, digits or
  // underscores.
  std::string name;
  // The first entry is the subcommand, and the test expects it back as the value of "scenario", so
  // options must follow it.
  std::vector<std::string> args;
  std::map<std::string, long> equal;  // key = this value
  std::vector<std::string> positive;  // key > 0
  std::vector<std::string> present = {};  // key given, any value
  bool lobbyOnly = false;                 // other targets refuse it (status 2)
};

const std::vector<Scenario>& scenarios() {
  // Tests carry an index into this table instead of a copy of the row, so the range, the test
  // names and the test body must all read the same table. The expected counts follow from the
  // args: in MassLeave, 30 clients in games of 8 need 4 games, the last one holding 6.
  static const std::vector<Scenario> table = {
      {"FanoutWindow",
       {"fanout", "--clients", "4", "--senders", "2", "--window", "4", "--duration", "1", "--warmup", "0"},
       {{"clients", 4}, {"senders", 2}},
       {"sent", "received", "deliveries_per_s"}},
      {"FanoutRate",
       {"fanout", "--clients", "3", "--rate", "100", "--duration", "1", "--warmup", "0"},
       {{"clients", 3}, {"senders", 1}},
       {"sent", "received"}},
      {"FanoutIdleNeighbours",
       {"fanout", "--clients", "3", "--rate", "50", "--idle-clients", "10", "--duration", "1", "--warmup", "0"},
       {{"clients", 3}},
       {"sent", "received"}},
      {"FanoutGeneralChat",
       {"fanout", "--general-chat", "--clients", "4", "--rate", "2", "--duration", "1", "--warmup", "0"},
       {{"clients", 4}},
       {"sent", "received"}},
      {"Connect", {"connect", "--clients", "20"}, {{"clients", 20}, {"answered", 20}}, {}, {"listen_overflows"}},
      {"ConnectAllAtOnce",
       {"connect", "--clients", "20", "--handshakes", "0"},
       {{"clients", 20}, {"answered", 20}, {"handshakes", 0}},
       {},
       {"listen_overflows"}},
      {"Burst", {"burst", "--frames", "100"}, {{"frames", 100}, {"answered", 100}}, {}},
      {"Idle", {"idle", "--clients", "10", "--duration", "1"}, {{"clients", 10}, {"answered", 10}}, {"rss_kib"}},
      {"GameFill", {"gamefill", "--clients", "20"}, {{"clients", 20}, {"players", 20}}, {}, {"ms"}, true},
      {"MassLeave",
       {"massleave", "--clients", "30", "--game-size", "8"},
       {{"clients", 30}, {"games", 4}, {"gone", 30}},
       {},
       {"ms", "longest_wait_ms"},
       true},
  };
  return table;
}

// The key=value pairs of the last line that starts with "RESULT ".
Result lastResult(const std::string& output) {
  const size_t at = output.rfind("RESULT ");
  // The marker counts at the start of the output or right after a newline; testing at > 0 first
  // keeps output[at - 1] inside the string.
  if (at == std::string::npos || (at > 0 && output[at - 1] != '\n')) return {};
  // Without a closing newline find gives npos, and substr then cuts at the end of the output.
  std::istringstream line(output.substr(at, output.find('\n', at) - at));
  Result result;
  for (std::string word; line >> word;) {
    const size_t equals = word.find('=');
    // "RESULT frames=100 answered=100" gives two entries, as the word RESULT has no equals sign
    // and is passed over. A repeated key keeps its last value.
    if (equals != std::string::npos) result[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return result;
}

class LobbyBenchTest : public ::testing::TestWithParam<std::tuple<std::string, size_t>> {
 protected:
  void SetUp() override {
    target_ = std::get<0>(GetParam());
    if (target_ == "lobby") port_ = server_.startLan(serverFolder_.path(), 64);
    if (target_ == "relay") port_ = startRelay(server_, serverFolder_.path());
    if (target_ == "redis") {
      // The skip returns from SetUp, so the port check below is not reached, and gtest does not
      // run the test body.
      if (redisServerPath().empty()) GTEST_SKIP() << "redis-server is not installed";
      port_ = startRedis(server_, serverFolder_.path());
    }
    ASSERT_NE(port_, 0) << server_.output();
  }

  std::string target_;
  // Declared before server_ and so destroyed after it: the folder outlasts the process object
  // working in it.
  TempFolder serverFolder_;
  ServerProcess server_;
  uint16_t port_ = 0;
};

TEST_P(LobbyBenchTest, RunsToTheEndWithItsCounts) {
  const Scenario& scenario = scenarios()[std::get<1>(GetParam())];
  std::vector<std::string> args = scenario.args;
  args.insert(args.end(), {"--target", target_, "--port", std::to_string(port_), "--server-pid",
                           std::to_string(server_.pid()), "--threads", "2", "--quiet"});
  TempFolder benchFolder;
  ServerProcess bench;
  ASSERT_TRUE(bench.start(benchFolder.path(), args, lobbyBenchPath()));
  // A refusal is the expected outcome here, and the test ends before looking for a result.
  if (scenario.lobbyOnly && target_ != "lobby") {
    EXPECT_EQ(bench.waitExit(60000), 2) << bench.output();
    return;
  }
  ASSERT_EQ(bench.waitExit(60000), 0) << bench.output();

  const Result result = lastResult(bench.output());
  ASSERT_FALSE(result.empty()) << bench.output();
  EXPECT_EQ(result.at("scenario"), scenario.args[0]);
  EXPECT_EQ(result.at("target"), target_);
  for (const auto& [key, value] : scenario.equal) {
    // Must be an ASSERT, because at() throws on a missing key.
    ASSERT_TRUE(result.contains(key)) << key << "\n" << bench.output();
    EXPECT_EQ(std::stol(result.at(key)), value) << key << "\n" << bench.output();
  }
  for (const std::string& key : scenario.positive) {
    ASSERT_TRUE(result.contains(key)) << key << "\n" << bench.output();
    // Read as a double, since a rate such as deliveries_per_s may have a fraction.
    EXPECT_GT(std::stod(result.at(key)), 0.0) << key << "\n" << bench.output();
  }
  for (const std::string& key : scenario.present) EXPECT_TRUE(result.contains(key)) << key << "\n" << bench.output();
  // The server outlived the load (waitExit gives -1 for one still running).
  EXPECT_EQ(server_.waitExit(0), -1) << server_.output();
}

// Three targets times ten rows make 30 tests, with names such as "relay_Burst" after the suite's
// prefix. A new row in the table joins without a change here.
INSTANTIATE_TEST_SUITE_P(Targets, LobbyBenchTest,
                         ::testing::Combine(::testing::Values("lobby", "relay", "redis"),
                                            ::testing::Range<size_t>(0, scenarios().size())),
                         [](const auto& test) {
                           return std::get<0>(test.param) + "_" + scenarios()[std::get<1>(test.param)].name;
                         });

}  // namespace
