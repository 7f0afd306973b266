// INET mode end to end: the real server binary registers with the real
// master list (nginx, fcgiwrap and zor.pl) on port 80 of the test process's
// private network, learns the script through the reference document, caches
// it in zor.ini, and unregisters when stopped.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/frame.h"
#include "inet/master_list_host.h"
#include "inet/private_network.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

constexpr char kFreshScriptUrl[] = "http://localhost/cgi-bin/zor.pl";
// A registration makes up to four short exchanges on loopback; the server's
// own connect and fetch limits are 5 s and 10 s.
constexpr int kRegistrationWaitMs = 20000;
constexpr int kExitWaitMs = 20000;

// The [NetSetup] section of a zor.ini whose reference document is served
// by the master list of the test, with the given cached script address.
std::string netSetup(const std::string& scrHost, const std::string& scrFile) {
  return "[NetSetup]\nRefHost=localhost\nRefFile=http://localhost/zor.txt\nScrHost=" + scrHost +
         "\nScrFile=" + scrFile + "\n";
}

// The value of key in an INI text (first match), or nothing when missing.
// A line may end in CR LF (the Windows build writes them).
std::optional<std::string> iniValue(const std::string& text, const std::string& key) {
  const std::string prefix = "\n" + key + "=";
  const size_t at = ("\n" + text).find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + prefix.size() - 1;
  std::string value = text.substr(from, text.find('\n', from) - from);
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

// One lobby server in INET mode, in a folder of its own.
struct InetServer {
  // Starts "INET 16 name 0 continent" with the given zor.ini; true once
  // the port the kernel gave the listener is known.
  bool start(const std::string& ini, const std::string& name = "my_serv", const std::string& continent = "EU") {
    folder.write("zor.ini", ini);
    if (!process.start(folder.path(), {"INET", "16", name, "0", continent})) return false;
    port = process.listenPort();
    return port != 0;
  }

  std::string registered(const std::string& name = "my_serv") const {
    return "Registred server: " + name + ", port " + std::to_string(port);
  }

  // Waits for the registration and for the main loop that follows it.
  bool waitRegistered(const std::string& name = "my_serv") {
    return process.waitForLog(registered(name), kRegistrationWaitMs) &&
           process.waitForLog("New game was created", kRegistrationWaitMs);
  }

  std::optional<std::string> cached(const std::string& key) const { return iniValue(folder.read("zor.ini"), key); }

  // The master list's entry of this server, found by its port.
  std::optional<ListedServer> listing() const {
    const auto servers = listedServers();
    EXPECT_TRUE(servers.has_value()) << "the listing could not be read";
    if (!servers) return std::nullopt;
    for (const ListedServer& server : *servers) {
      if (server.port == port) return server;
    }
    return std::nullopt;
  }

  // Stops the server with SIGINT; it always ends with status 1.
  void stop() {
    process.signal(SIGINT);
    EXPECT_EQ(process.waitExit(kExitWaitMs), 1) << process.output();
  }

  TempFolder folder;
  ServerProcess process;
  uint16_t port = 0;
};

class InetModeTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!privateNetworkProblem().empty()) {
      GTEST_SKIP() << "INET tests skipped: " << privateNetworkProblem();
    }
    if (!masterListProgramsInstalled()) {
      GTEST_SKIP() << "INET tests skipped: nginx, fcgiwrap or DBD::SQLite is not installed "
                      "(Debian packages nginx, fcgiwrap, libdbd-sqlite3-perl)";
    }
  }

  void startMasterList() { ASSERT_TRUE(host_.start()) << host_.problem(); }

  // Starts server_ with zor.ini and waits until it is registered.
  void startRegistered(const std::string& ini) {
    ASSERT_TRUE(server_.start(ini)) << server_.process.output();
    ASSERT_TRUE(server_.waitRegistered()) << server_.process.logText();
  }

  MasterListHost host_;
  InetServer server_;
};

TEST_F(InetModeTest, FirstRegistrationLearnsTheScriptFromTheReferenceDocument) {
  startMasterList();
  // The name travels in the query; the script must get it back whole.
  for (const std::string name : {"my_serv", "Big lobby & co"}) {
    SCOPED_TRACE(name);
    InetServer server;
    ASSERT_TRUE(server.start(netSetup("", ""), name)) << server.process.output();
    ASSERT_TRUE(server.waitRegistered(name)) << server.process.logText();

    const std::string log = server.process.logText();
    EXPECT_EQ(log.find("Using cashed script"), std::string::npos) << log;
    const size_t reference = log.find("Document downloaded http://localhost/zor.txt\n");
    const size_t script = log.find("Document downloaded http://localhost/cgi-bin/zor.pl?version=0.9b&action=reg&name=");
    EXPECT_NE(reference, std::string::npos) << log;
    EXPECT_NE(script, std::string::npos) << log;
    EXPECT_LT(reference, script) << log;

    // nginx took both as HTTP/1.0 requests and answered them with 200 (the
    // test's own probes of the host send the bare form).
    const std::string access = host_.accessLog();
    EXPECT_NE(access.find("\"GET http://localhost/zor.txt HTTP/1.0\" 200 "), std::string::npos) << access;
    std::istringstream lines(access);
    int registrations = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("action=reg") == std::string::npos) continue;
      ++registrations;
      EXPECT_NE(line.find(" HTTP/1.0\" 200 "), std::string::npos) << line;
    }
    EXPECT_GE(registrations, 1) << access;

    EXPECT_EQ(server.cached("ScrHost"), "localhost");
    EXPECT_EQ(server.cached("ScrFile"), kFreshScriptUrl);
    EXPECT_EQ(server.cached("RefFile"), "http://localhost/zor.txt") << "the rest of the file is kept";

    const std::optional<ListedServer> entry = server.listing();
    ASSERT_TRUE(entry.has_value()) << "not listed on port " << server.port;
    EXPECT_EQ(entry->address, "127.0.0.1");
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(entry->continent, "EU");
    EXPECT_EQ(entry->version, "0.9b");
  }
}

TEST_F(InetModeTest, FilledCacheIsUsedAndLeftAlone) {
  startMasterList();
  const std::string ini = netSetup("localhost", kFreshScriptUrl);
  startRegistered(ini);
  const std::string log = server_.process.logText();
  EXPECT_NE(log.find(std::string("Using cashed script ") + kFreshScriptUrl), std::string::npos) << log;
  EXPECT_EQ(log.find("Loaded ini"), std::string::npos) << "the reference document is not read\n" << log;
  EXPECT_EQ(server_.folder.read("zor.ini"), ini) << "a working cache is not rewritten";
  EXPECT_TRUE(server_.listing().has_value());
}

TEST_F(InetModeTest, FailedCachedScriptIsReplacedThroughTheReferenceDocument) {
  startMasterList();
  const struct {
    const char* what;
    const char* host;
    const char* url;
    const char* logged;
  } cases[] = {
      // nginx serves the reference document itself here, which holds no
      // "\nOk\n": the cache is emptied and the reference path tried.
      {"answers other than Ok", "localhost", "http://localhost/zor.txt",
       "http://localhost/zor.txt could not register server"},
      // Nothing listens on this loopback address: the cache stays until the
      // fresh address replaces it.
      {"cannot be reached", "127.0.0.9", "http://127.0.0.9/cgi-bin/zor.pl",
       "Could not connect to the host: 127.0.0.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InetServer server;
    ASSERT_TRUE(server.start(netSetup(c.host, c.url))) << server.process.output();
    ASSERT_TRUE(server.waitRegistered()) << server.process.logText();

    // In this order: the cached try, its failure, the reference document,
    // the registration at the fresh address.
    const std::string log = server.process.logText();
    const size_t cachedTry = log.find(std::string("Using cashed script ") + c.url);
    const size_t failure = log.find(c.logged, cachedTry);
    const size_t reference = log.find("Document downloaded http://localhost/zor.txt\n", failure);
    const size_t fresh = log.find(server.registered(), reference);
    EXPECT_NE(cachedTry, std::string::npos) << log;
    EXPECT_NE(failure, std::string::npos) << log;
    EXPECT_NE(reference, std::string::npos) << log;
    EXPECT_NE(fresh, std::string::npos) << log;
    EXPECT_EQ(server.process.countInLog("Could not register server"), 0) << log;

    EXPECT_EQ(server.cached("ScrHost"), "localhost");
    EXPECT_EQ(server.cached("ScrFile"), kFreshScriptUrl);
    EXPECT_TRUE(server.listing().has_value()) << "not listed on port " << server.port;
  }
}

TEST_F(InetModeTest, UnreachableMasterListEndsTheRun) {
  // No master list runs: nothing listens on port 80.
  for (const std::string& ini : {netSetup("", ""), netSetup("localhost", kFreshScriptUrl)}) {
    SCOPED_TRACE(ini);
    InetServer server;
    ASSERT_TRUE(server.start(ini)) << server.process.output();
    EXPECT_EQ(server.process.waitExit(kExitWaitMs), 1) << server.process.output();
    const std::string log = server.process.logText();
    EXPECT_NE(log.find("Could not connect to the host: localhost"), std::string::npos) << log;
    EXPECT_NE(log.find("srv E Could not register server"), std::string::npos) << log;
    EXPECT_EQ(log.find("Registred server"), std::string::npos) << log;
    EXPECT_EQ(log.find("New game was created"), std::string::npos) << "the run ends before the lobby is made";
    EXPECT_EQ(server.folder.read("zor.ini"), ini) << "an unreachable host changes no cache";
  }
}

TEST_F(InetModeTest, RefusalLogsTheScriptsReason) {
  startMasterList();
  InetServer server;
  ASSERT_TRUE(server.start(netSetup("", ""), "my_serv", "XX")) << server.process.output();
  EXPECT_EQ(server.process.waitExit(kExitWaitMs), 1) << server.process.output();
  const std::string log = server.process.logText();
  const size_t failure = log.find(std::string("net E ") + kFreshScriptUrl + " could not register server\n");
  const size_t reason = log.find("net w Master list answered: Error: unknown continent\n", failure);
  EXPECT_NE(failure, std::string::npos) << log;
  EXPECT_NE(reason, std::string::npos) << log;
  EXPECT_NE(log.find("srv E Could not register server", reason), std::string::npos) << log;
}

TEST_F(InetModeTest, StopUnregistersBeforeTheNetworkGoesDown) {
  startMasterList();
  startRegistered(netSetup("", ""));
  ASSERT_TRUE(server_.listing().has_value()) << "not listed on port " << server_.port;

  server_.stop();
  const std::string log = server_.process.logText();
  const size_t unregistered = log.find("Unregistred");
  const size_t destroyed = log.find("Network manager is destroyed");
  ASSERT_NE(unregistered, std::string::npos) << log;
  ASSERT_NE(destroyed, std::string::npos) << log;
  EXPECT_LT(unregistered, destroyed) << log;
  EXPECT_NE(log.find(std::string("Document downloaded ") + kFreshScriptUrl + "?action=unreg"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Could not unregister server"), std::string::npos) << log;
  EXPECT_FALSE(server_.listing().has_value()) << "still listed after the stop";
  EXPECT_EQ(server_.cached("ScrFile"), kFreshScriptUrl) << "unregistration keeps the cache";
}

TEST_F(InetModeTest, TwoLobbiesOnOneAddressUnregisterSeparately) {
  startMasterList();
  // Both connect to the master list from 127.0.0.1: one host, two lobbies.
  InetServer first;
  InetServer second;
  ASSERT_TRUE(first.start(netSetup("", ""), "first")) << first.process.output();
  ASSERT_TRUE(first.waitRegistered("first")) << first.process.logText();
  ASSERT_TRUE(second.start(netSetup("", ""), "second")) << second.process.output();
  ASSERT_TRUE(second.waitRegistered("second")) << second.process.logText();
  ASSERT_TRUE(first.listing().has_value());
  ASSERT_TRUE(second.listing().has_value());

  first.stop();
  const std::string log = first.process.logText();
  EXPECT_NE(log.find(std::string("Document downloaded ") + kFreshScriptUrl + "?action=unreg&port=" +
                     std::to_string(first.port) + "\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(first.listing().has_value()) << "the stopped lobby is still listed";
  const std::optional<ListedServer> other = second.listing();
  ASSERT_TRUE(other.has_value()) << "stopping one lobby delisted the other";
  EXPECT_EQ(other->name, "second");

  second.stop();
  EXPECT_FALSE(second.listing().has_value()) << "still listed after the stop";
}

TEST_F(InetModeTest, ServerBrowserPageShowsRealLobbiesAndEscapesTheirNames) {
  if (!chromiumInstalled()) GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
  startMasterList();
  const struct {
    std::string name;
    std::string continent;
  } lobbies[] = {{"Alpha", "EU"}, {"<script>document.title='owned'</script>", "NA"}, {"Gamma & co", "EU"}};
  std::vector<std::unique_ptr<InetServer>> servers;
  for (const auto& lobby : lobbies) {
    servers.push_back(std::make_unique<InetServer>());
    ASSERT_TRUE(servers.back()->start(netSetup("", ""), lobby.name, lobby.continent))
        << servers.back()->process.output();
    ASSERT_TRUE(servers.back()->waitRegistered(lobby.name)) << servers.back()->process.logText();
  }

  TempFolder profile;
  const std::optional<std::string> dom =
      renderedPage("http://127.0.0.1/cgi-bin/zor.pl?action=list&format=html", profile.path());
  ASSERT_TRUE(dom.has_value()) << "Chromium did not render the page";
  // Sorted by name: '<' comes before the letters.
  const size_t hostile = dom->find("<td data-label=\"Name\" class=\"name\">&lt;script&gt;document.title='owned'&lt;/script&gt;</td>");
  const size_t alpha = dom->find("<td data-label=\"Name\" class=\"name\">Alpha</td>");
  const size_t gamma = dom->find("<td data-label=\"Name\" class=\"name\">Gamma &amp; co</td>");
  EXPECT_NE(hostile, std::string::npos) << "the hostile name is shown as text\n" << *dom;
  EXPECT_NE(alpha, std::string::npos) << *dom;
  EXPECT_NE(gamma, std::string::npos) << *dom;
  EXPECT_LT(hostile, alpha) << *dom;
  EXPECT_LT(alpha, gamma) << *dom;
  EXPECT_EQ(dom->find("<script"), std::string::npos) << "no script element\n" << *dom;
  EXPECT_EQ(dom->find("owned</title>"), std::string::npos) << "no script ran\n" << *dom;
  EXPECT_NE(dom->find(">EU (2)</a>"), std::string::npos) << *dom;
  EXPECT_NE(dom->find(">NA (1)</a>"), std::string::npos) << *dom;
  for (const auto& server : servers) {
    EXPECT_NE(dom->find("<td data-label=\"Port\" class=\"port\">" + std::to_string(server->port) + "</td>"),
              std::string::npos)
        << *dom;
  }

  const std::optional<std::string> europe =
      renderedPage("http://127.0.0.1/cgi-bin/zor.pl?action=list&format=html&cont=EU", profile.path());
  ASSERT_TRUE(europe.has_value()) << "Chromium did not render the page";
  EXPECT_NE(europe->find(">Alpha</td>"), std::string::npos) << *europe;
  EXPECT_EQ(europe->find("owned"), std::string::npos) << "the filter keeps one continent\n" << *europe;
  for (const auto& server : servers) server->stop();
}

TEST_F(InetModeTest, StopWithAnEmptiedCacheCannotUnregister) {
  startMasterList();
  startRegistered(netSetup("", ""));
  // The game client shares zor.ini and may rewrite it while the server runs.
  server_.folder.write("zor.ini", netSetup("", ""));

  server_.stop();
  const std::string log = server_.process.logText();
  const size_t noCache = log.find("net E Does not look like registration was successful");
  const size_t failed = log.find("srv E Could not unregister server");
  const size_t destroyed = log.find("Network manager is destroyed");
  ASSERT_NE(noCache, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  ASSERT_NE(destroyed, std::string::npos) << log;
  EXPECT_LT(noCache, failed) << log;
  EXPECT_LT(failed, destroyed) << log;
  EXPECT_EQ(log.find("action=unreg"), std::string::npos) << "nothing is sent\n" << log;
  EXPECT_TRUE(server_.listing().has_value()) << "the entry stays until it expires";
}

TEST_F(InetModeTest, ClientIsServedWhileRegistered) {
  startMasterList();
  startRegistered(netSetup("", ""));

  TestClient client("127.0.0.2");
  ASSERT_TRUE(client.connect(server_.port));
  ASSERT_TRUE(client.sendFrame(MsgSetName, Payload().str("alice").bytes()));
  const auto answer = client.receiveFrame(5000);
  ASSERT_TRUE(answer.has_value()) << server_.process.logText();
  EXPECT_EQ(answer->type, MsgSetName);
  EXPECT_EQ(answer->payload, Bytes{kStatusAccepted});
  const auto notice = client.receiveFrame(5000);
  ASSERT_TRUE(notice.has_value()) << server_.process.logText();
  EXPECT_EQ(notice->type, MsgChat);
  EXPECT_EQ(notice->text(), "alice joined");

  client.close();
  server_.stop();
  EXPECT_NE(server_.process.logText().find("Unregistred"), std::string::npos) << server_.process.logText();
}

}  // namespace
