// INET mode with a listener that cannot be opened: the real binary in the
// test's network namespace, a master-list host on port 80 that records
// every request and would register anyone. The server must end before it
// asks the master list anything, so no client is sent to a port it does
// not serve. A free port, in the same setting, shows that the host would
// have heard from it.
#include <signal.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "faults/fault_host.h"
#include "faults/isolation.h"
#include "support/occupied_port.h"
#include "support/server_process.h"
#include "support/temp_folder.h"

namespace {

constexpr char kReference[] = "127.0.0.1\nzor.pl\n";
constexpr char kRegistered[] = "Registered\nOk\n";
// Time enough for a registration to reach a host on loopback.
constexpr int kRequestWaitMs = 5000;

struct ListenerCase {
  const char* name;
  const char* ini;
  bool portInUse;
};

void PrintTo(const ListenerCase& c, std::ostream* out) { *out << c.name; }

const ListenerCase kCases[] = {
    {"InUseWithoutCache",
     "[NetSetup]\nRefHost=127.0.0.1\nRefFile=http://127.0.0.1/zor.txt\nScrHost=\nScrFile=\n", true},
    {"InUseWithCache",
     "[NetSetup]\nRefHost=127.0.0.1\nRefFile=http://127.0.0.1/zor.txt\nScrHost=127.0.0.1\n"
     "ScrFile=http://127.0.0.1/zor.pl\n",
     true},
    {"FreeWithoutCache",
     "[NetSetup]\nRefHost=127.0.0.1\nRefFile=http://127.0.0.1/zor.txt\nScrHost=\nScrFile=\n", false},
};

class ListenerInUse : public ::testing::TestWithParam<ListenerCase> {};

TEST_P(ListenerInUse, NothingReachesTheMasterList) {
  if (!isolated()) GTEST_SKIP() << kNeedsIsolation;
  const ListenerCase& c = GetParam();
  FaultHost host(
      [](const std::string& line) {
        return HostReply{HostFault::Answer, line.find("zor.txt") != std::string::npos ? kReference : kRegistered, 0};
      },
      "127.0.0.1", 80);
  ASSERT_TRUE(host.listening());
  OccupiedPort busy;
  ASSERT_NE(busy.port(), 0);
  const std::string port = c.portInUse ? std::to_string(busy.port()) : "0";
  TempFolder folder;
  folder.write("zor.ini", c.ini);
  ServerProcess server;
  ASSERT_TRUE(server.start(folder.path(), {"INET", "16", "Lobby", port, "EU"}));

  if (!c.portInUse) {
    EXPECT_TRUE(host.waitForRequest("action=reg", kRequestWaitMs)) << server.output();
    server.signal(SIGINT);
    EXPECT_EQ(server.waitExit(), 1) << server.output();
    return;
  }
  EXPECT_EQ(server.waitExit(), 1) << server.output();
  const std::string log = folder.read("zorserver.log");
  EXPECT_NE(log.find("net F Can not listen at port " + port + "\n"), std::string::npos) << log;
  EXPECT_TRUE(host.requests().empty()) << host.requests().front();
  EXPECT_EQ(log.find("Registred server"), std::string::npos) << log;
  EXPECT_EQ(folder.read("zor.ini"), c.ini) << "the cache is not touched";
}

INSTANTIATE_TEST_SUITE_P(MasterListHost, ListenerInUse, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
