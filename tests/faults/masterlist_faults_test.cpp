// Registration against web hosts that misbehave, in process: the master
// list's reference host answers properly, the script's host does not. The
// registration fails cleanly or succeeds as the answer says, at the
// fetch's time limit (in fake time) at the latest, with the cache in
// zor.ini as the answer decides and the rest of the file kept, while
// clients go on being served: a host that never ends its answer leaves
// them served while the exchange is still pending.
#include <arpa/inet.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <optional>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>

#include "config/ini_file.h"
#include "faults/fault_host.h"
#include "masterlist/master_list.h"
#include "masterlist/master_list_exchange.h"
#include "net/http_fetch.h"
#include "net/net_manager.h"
#include "net/pass_until.h"
#include "net/threaded_name_resolver.h"
#include "report/report_manager.h"
#include "support/manual_clock.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

constexpr char kReferenceAddress[] = "127.0.0.1";
// The reference document names this host for the script.
constexpr char kScriptAddress[] = "127.0.0.3";
constexpr char kScriptUrl[] = "http://127.0.0.3/zor.pl";
constexpr char kIni[] =
    "[NetSetup]\n"
    "RefHost=127.0.0.1\n"
    "RefFile=http://127.0.0.1/zor.txt\n"
    "ScrHost=\n"
    "ScrFile=\n"
    "\n"
    "[Other]\n"
    "kept=yes\n";
constexpr int kPassLimit = 50;
constexpr int kStreamPasses = 20;
// Bytes already sent are in the client's socket by then.
constexpr int kArrivalWaitMs = 500;

// Bytes that are no answer: every byte value, "Ok" without both line feeds
// and "\nOK\n" in the wrong case.
std::string garbage() {
  std::string bytes;
  for (int round = 0; round < 20; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value == '\n' ? 'n' : value);
    bytes += "Ok\n\nOk \nOK\n";
  }
  return bytes;
}

// Whether some line of log starts with prefix and ends with suffix.
bool hasLine(const std::string& log, const std::string& prefix, const std::string& suffix) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(prefix);
    if (at != std::string::npos && line.size() >= at + prefix.size() + suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

struct HostCase {
  const char* name;
  HostReply reply;
  bool registered;
  // Only the fetch's time limit ends it.
  bool timesOut;
};

// Test names and failure messages show the case by its name.
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }

const HostCase kCases[] = {
    {"AcceptsAndNeverAnswers", {HostFault::Silent, "", 0}, false, true},
    {"ResetsAtOnce", {HostFault::ResetAtOnce, "", 0}, false, false},
    {"ResetsAfterTheRequest", {HostFault::ResetAfterRequest, "", 0}, false, false},
    {"SendsGarbage", {HostFault::Answer, garbage(), 0}, false, false},
    {"SendsGarbageAroundOk", {HostFault::Answer, garbage() + "\nOk\n" + garbage(), 0}, true, false},
    {"StreamsGarbageWithoutEnd", {HostFault::Endless, garbage(), 0}, false, true},
    {"StreamsWithoutEndAfterOk", {HostFault::Endless, "Registered\nOk\n" + garbage(), 0}, true, true},
};

class MasterListFaults : public ::testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override {
    openLogFile((folder_.path() / "zorserver.log").c_str());
    ASSERT_TRUE(reference_.listening());
    ASSERT_TRUE(script_.listening()) << "port " << reference_.port() << " of " << kScriptAddress;
    folder_.write("zor.ini", kIni);
    list_.iniFileName = (folder_.path() / "zor.ini").string();
    list_.webPort = reference_.port();
    net_.useClock(clock_);
    ASSERT_TRUE(net_.startNetwork());
    net_.setListenPort(0);
    ASSERT_TRUE(net_.openListener());
    net_.setAccepting(true);
  }

  void TearDown() override { net_.shutdown(); }

  // Connects a client and runs passes until the manager has recorded it.
  int admit(TestClient& client) {
    EXPECT_TRUE(client.connect(net_.listenPort()));
    for (int pass = 0; pass < kPassLimit; ++pass) {
      net_.selectPass(1000);
      net_.readPass();
      for (int socket : net_.takeAddedSockets()) return socket;
    }
    ADD_FAILURE() << "client " << client.address() << " not admitted";
    return -1;
  }

  const Connection* openRecordOf(const TestClient& client) {
    in_addr address{};
    ::inet_pton(AF_INET, client.address().c_str(), &address);
    for (const auto& [socket, record] : net_.connections()) {
      if (!record.closed && record.address.sin_addr.s_addr == address.s_addr) return &record;
    }
    return nullptr;
  }

  std::string logText() {
    flushLogFile();
    std::ifstream in(folder_.path() / "zorserver.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempFolder folder_;
  FaultHost reference_{[](const std::string&) {
                         return HostReply{HostFault::Answer, std::string(kScriptAddress) + "\nzor.pl\n", 0};
                       },
                       kReferenceAddress};
  FaultHost script_{[](const std::string&) { return GetParam().reply; }, kScriptAddress, reference_.port()};
  MasterList list_;
  ManualClock clock_;
  NetManager net_;
  ThreadedNameResolver resolver_;
  MasterListExchange exchange_{net_.loop(), resolver_, list_};
};

TEST_P(MasterListFaults, RegistrationEndsAsTheAnswerSaysWhileClientsAreServed) {
  const HostCase& c = GetParam();
  // One client is connected and has output waiting; another arrives and
  // sends while the registration runs. Only the registration's passes can
  // send, accept and read for them.
  TestClient waiting("127.0.0.2");
  const int waitingSocket = admit(waiting);
  net_.queueFrame(waitingSocket, 13, nullptr, 0);
  TestClient arriving("127.0.0.4");
  ASSERT_TRUE(arriving.connect(net_.listenPort()));
  ASSERT_TRUE(arriving.send(textBytes("hello")));

  std::optional<bool> registered;
  exchange_.registerServer("Lobby", "4077", "EU", [&](bool ok) { registered = ok; });
  bool gotOutput = false;
  bool servedWhilePending = false;
  const auto served = [&] {
    gotOutput = gotOutput || waiting.receiveFrame(1).has_value();
    const Connection* arrived = openRecordOf(arriving);
    return gotOutput && arrived != nullptr && arrived->input.unreadSize() == 5;
  };
  ASSERT_TRUE(passUntil(net_, [&] {
    // Served while the script host holds the exchange.
    if (!servedWhilePending && served()) {
      servedWhilePending = exchange_.step() == MasterListExchange::Step::ScriptFetch;
    }
    return registered.has_value() || (c.timesOut && servedWhilePending);
  }));
  if (c.timesOut) {
    EXPECT_TRUE(servedWhilePending) << "the clients were served while the exchange waited";
    EXPECT_FALSE(registered.has_value()) << "only the time limit ends it";
    // A host that streams has sent its first bytes by now.
    passUntil(net_, [] { return false; }, kStreamPasses);
    EXPECT_FALSE(registered.has_value());
    clock_.advance(HttpFetch::kFetchTimeoutMs);
    ASSERT_TRUE(passUntil(net_, [&] { return registered.has_value(); }));
  }

  EXPECT_EQ(registered, c.registered);
  const std::string log = logText();
  EXPECT_EQ(hasLine(log, "net w Document " + std::string(kScriptUrl) + "?", " timed out"), c.timesOut) << log;
  EXPECT_NE(log.find(c.registered ? "net   Registred server: Lobby, port 4077"
                                  : "net E " + std::string(kScriptUrl) + " could not register server"),
            std::string::npos)
      << log;

  IniFile ini;
  ini.setFileName(list_.iniFileName);
  ASSERT_TRUE(ini.load(0));
  EXPECT_EQ(ini.getValue("NetSetup", "ScrHost"), c.registered ? kScriptAddress : "");
  EXPECT_EQ(ini.getValue("NetSetup", "ScrFile"), c.registered ? kScriptUrl : "");
  EXPECT_EQ(ini.getValue("NetSetup", "RefHost"), kReferenceAddress);
  EXPECT_EQ(ini.getValue("Other", "kept"), "yes");

  EXPECT_NE(openRecordOf(waiting), nullptr);
  EXPECT_TRUE(gotOutput || waiting.receiveFrame(kArrivalWaitMs).has_value()) << "output was sent during the registration";
  const Connection* arrived = openRecordOf(arriving);
  ASSERT_NE(arrived, nullptr) << "accepted during the registration";
  EXPECT_EQ(std::string(arrived->input.unread().begin(), arrived->input.unread().end()), "hello");
}

INSTANTIATE_TEST_SUITE_P(ScriptHost, MasterListFaults, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
