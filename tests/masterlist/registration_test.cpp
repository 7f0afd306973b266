// Registration and unregistration in process, against a scripted web host
// on 127.0.0.1 that serves both the reference document and the script, with
// a real zor.ini in a temporary folder: the exchange's steps run on the
// network manager's loop, driven by its passes until the exchange ends.
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ini_file.h"
#include "masterlist/master_list.h"
#include "masterlist/master_list_exchange.h"
#include "masterlist/take_line.h"
#include "net/http_fetch.h"
#include "net/net_manager.h"
#include "net/pass_until.h"
#include "net/scripted_host.h"
#include "net/threaded_name_resolver.h"
#include "report/report_manager.h"
#include "support/log_lines.h"
#include "support/temp_folder.h"

namespace {

// Runs registration, reference loading and unregistration against a scripted host and checks four
// things: the requests sent, the cache in zor.ini, the log and the result. A registration tries
// the cached script address if there is one; when that is missing or fails, it loads the reference
// document, which names the script's host and path, and asks there. An address that answers Ok is
// saved to the cache, and unregistration later uses that cache. The tests script the answers
// first, then start an exchange through a helper that makes passes until the callback reports the
// result.
constexpr char kReferenceUrl[] = "http://127.0.0.1/zor/reference.txt";
// The request line carries the whole address, not just the path, so answers are keyed by full URL.
constexpr char kReferenceRequest[] = "GET http://127.0.0.1/zor/reference.txt HTTP/1.0";
constexpr char kFreshUrl[] = "http://127.0.0.1/cgi-bin/zor.pl";
constexpr char kCachedUrl[] = "http://127.0.0.1/cached/zor.pl";
// Name, port and continent are the arguments registerLobby passes; a change there must be made
// here too, or the host answers 404.
constexpr char kQuery[] = "?version=0.9b&action=reg&name=Lobby&port=4077&cont=EU";
// Ok counts only as a line of its own with a line feed on both sides. Here the one before it is
// the end of the blank line that closes the headers.
constexpr char kOk[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOk\n";

// The request line for url, without its line end.
std::string request(const std::string& url) { return "GET " + url + " HTTP/1.0"; }

// Gives each test its own folder, log, network manager and scripted host, so files and counts
// start fresh. Within one test the log and the host's request list keep growing, so loops compare
// with a count taken before the round or look only at the end.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openLogFile((folder_.path() / "zorserver.log").c_str());
    ASSERT_TRUE(net_.initialize());
    // As in the server, whose listener is open before any exchange: the
    // passes wait on the loop, the exchange's socket with the listener.
    net_.setListenPort(0);
    ASSERT_TRUE(net_.openListener());
    list_.iniFileName = (folder_.path() / "zor.ini").string();
    // The URLs name no port, so both the list and the fetcher are pointed at the port the scripted
    // host got.
    list_.webPort = host_.port();
    web().setRemotePort(host_.port());
    // A bare document with no status line: the host on the first line, the path on the second.
    // Joined, they give kFreshUrl. Tests replace this answer to try other documents.
    answer(kReferenceRequest, "127.0.0.1\r\ncgi-bin/zor.pl\r\n");
  }

  void TearDown() override { net_.shutdown(); }

  // zor.ini with the reference document on the scripted host and the given
  // cache, between two sections of the client's.
  void writeIni(const std::string& scriptHost, const std::string& scriptUrl) {
    folder_.write("zor.ini", "[General]\nname=Player\n\n[NetSetup]\nRefHost=127.0.0.1\n"
                             "RefFile=http://127.0.0.1/zor/reference.txt\nScrHost=" +
                                 scriptHost + "\nScrFile=" + scriptUrl + "\n\n[log]\nlevel=3\n");
  }

  // Loads the file anew on each call, so it sees what was really saved and not what list_ holds in
  // memory. The extra check catches a save that drops the client's own section.
  std::string cached(const std::string& key) const {
    IniFile ini;
    ini.setFileName(list_.iniFileName);
    EXPECT_TRUE(ini.load(0));
    EXPECT_EQ(ini.getValue("General", "name"), "Player") << "the client's settings stay";
    return ini.getValue("NetSetup", key);
  }

  // Runs the exchange that start begins until it ends; its result.
  bool runExchange(const std::function<void(MasterListExchange::Done)>& start) {
    // Empty means still running, which a plain bool could not tell from an exchange that ended in
    // failure. If the wait gives up, the failure is recorded and false is returned.
    std::optional<bool> result;
    start([&result](bool ok) { result = ok; });
    EXPECT_TRUE(passUntil(net_, [&] { return result.has_value(); })) << "the exchange did not end";
    EXPECT_FALSE(exchange_.running());
    return result.value_or(false);
  }
  bool registerLobby() {
    return runExchange([this](auto done) { exchange_.registerServer("Lobby", "4077", "EU", std::move(done)); });
  }
  bool loadReference() {
    return runExchange([this](auto done) { exchange_.loadReference(std::move(done)); });
  }
  bool unregisterLobby() {
    return runExchange([this](auto done) { exchange_.unregisterServer(std::move(done)); });
  }
  HttpFetch& web() { return exchange_.web(); }

  // The request lines the host received, without their line ends.
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    // Each stored request holds its header lines too; only the part before the first line end is
    // kept.
    for (const std::string& bytes : host_.requests()) lines.push_back(bytes.substr(0, bytes.find("\r\n")));
    return lines;
  }

  int countLines(const std::string& text) const {
    // Lines may still be buffered, so they are written out before the file is read.
    flushLogFile();
    return countLogged(loggedLines(folder_.path() / "zorserver.log"), text);
  }

  // Nothing of the exchanges is left: no record but the listener's, no
  // open socket.
  void expectNoConnections() const {
    // The one record allowed is the listener opened in SetUp.
    EXPECT_EQ(net_.connectionCount(), 1);
    EXPECT_EQ(net_.tableSize(), 1u);
    EXPECT_EQ(exchange_.web().outgoing(), -1);
  }

  // What the host answers to a request line; anything else gets a 404.
  void answer(const std::string& line, const std::string& text) {
    std::lock_guard lock(answersMutex_);
    // Assignment replaces an earlier answer to the same line, which lets a loop script a new one
    // each round. The mutex is the one the host's handler takes when it looks the line up.
    answers_[line] = text;
  }

  TempFolder folder_;
  std::mutex answersMutex_;
  std::map<std::string, std::string> answers_;
  // Declared after the mutex and the map, because its handler uses both: they must exist before
  // the host does and outlive it. For the same reason exchange_ comes last, after the loop,
  // resolver and list it is given.
  ScriptedHost host_{[this](const std::string& line) {
    std::lock_guard lock(answersMutex_);
    const auto at = answers_.find(line);
    return std::vector<std::string>{at == answers_.end() ? "HTTP/1.0 404 Not Found\r\n\r\n" : at->second};
  }};
  NetManager net_;
  MasterList list_;
  ThreadedNameResolver resolver_;
  MasterListExchange exchange_{net_.loop(), resolver_, list_};
};

// Empty cache values send the exchange straight to the reference document, with no attempt at a
// script before it.
TEST_F(RegistrationTest, FirstRegistrationGoesThroughTheReferenceAndFillsTheCache) {
  writeIni("", "");
  answer(request(std::string(kFreshUrl) + kQuery), kOk);

  EXPECT_TRUE(registerLobby());
  EXPECT_EQ(requestLines(), (std::vector<std::string>{kReferenceRequest, request(std::string(kFreshUrl) + kQuery)}));
  EXPECT_EQ(cached("ScrHost"), "127.0.0.1");
  EXPECT_EQ(cached("ScrFile"), kFreshUrl);
  EXPECT_EQ(list_.scriptFile, "cgi-bin/zor.pl");
  // The 3 matches the sections written by writeIni, not its six settings.
  EXPECT_EQ(countLines("net   Loaded ini " + list_.iniFileName + ":Keys 3"), 1);
  EXPECT_EQ(countLines("net   Registred server: Lobby, port 4077"), 1);
  EXPECT_EQ(list_.lastAnswer, "Ok") << "kept for the operator's status";
  expectNoConnections();
}

// A cached address that answers Ok makes the reference document unnecessary: one request goes out,
// and the file stays the same byte for byte.
TEST_F(RegistrationTest, CachedRegistrationLeavesTheFileAlone) {
  writeIni("127.0.0.1", kCachedUrl);
  const std::string before = folder_.read("zor.ini");
  answer(request(std::string(kCachedUrl) + kQuery), kOk);

  EXPECT_TRUE(registerLobby());
  EXPECT_EQ(requestLines(), std::vector<std::string>{request(std::string(kCachedUrl) + kQuery)});
  EXPECT_EQ(countLines(std::string("net   Using cashed script ") + kCachedUrl), 1);
  EXPECT_EQ(countLines("net   Registred server: Lobby, port 4077"), 1);
  EXPECT_EQ(folder_.read("zor.ini"), before);
  expectNoConnections();
}

// The failed cached address is wiped before the fresh one is tried. If that fails as well, the
// cache therefore stays empty, and the next registration would begin with the reference document.
TEST_F(RegistrationTest, CachedAddressAnsweringNotOkEmptiesTheCacheAndRetriesOnce) {
  const struct {
    const char* name;
    std::string freshAnswer;
    bool registered;
    std::string host;
    std::string url;
  } cases[] = {
      {"the fresh address answers Ok", kOk, true, "127.0.0.1", kFreshUrl},
      {"the fresh address fails too: no third attempt", "\nOK\n", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni("127.0.0.1", kCachedUrl);
    // Without line feeds around it this Ok does not count, so the cached attempt fails although
    // the host replied. The second case's "OK" fails on its capitals.
    answer(request(std::string(kCachedUrl) + kQuery), "Ok");
    answer(request(std::string(kFreshUrl) + kQuery), c.freshAnswer);
    const size_t requestsBefore = host_.requests().size();
    const int cachedFailuresBefore = countLines(std::string("net E ") + kCachedUrl + " could not register server");

    EXPECT_EQ(registerLobby(), c.registered);
    const std::vector<std::string> lines = requestLines();
    // The host's list covers all rounds, so only the requests added in this one are compared, in
    // their order: cached script, reference, fresh script.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(requestsBefore), lines.end()),
              (std::vector<std::string>{request(std::string(kCachedUrl) + kQuery), kReferenceRequest, request(std::string(kFreshUrl) + kQuery)}));
    EXPECT_EQ(countLines(std::string("net E ") + kCachedUrl + " could not register server"), cachedFailuresBefore + 1);
    EXPECT_EQ(cached("ScrHost"), c.host);
    EXPECT_EQ(cached("ScrFile"), c.url);
    expectNoConnections();
  }
  // Only the second case fails at the fresh address, so one line stands for both rounds.
  EXPECT_EQ(countLines(std::string("net E ") + kFreshUrl + " could not register server"), 1);
}

// The reason stands right after the failure it explains, as one line that
// cannot be broken up or made long by what the host sent.
TEST_F(RegistrationTest, RefusalShowsTheFirstLineOfTheAnswer) {
  const std::string failure = std::string("net E ") + kFreshUrl + " could not register server";
  // Control bytes are shown as four-character escapes and a carriage return before the line feed
  // is dropped. The length limit applies to the escaped text: after kMaxReasonChars - 2 letters
  // only two places are left, so the escape for \x01 is left out whole. No row ends in a full Ok
  // line, since that would make it a success.
  const struct {
    const char* name;
    std::string answer;
    std::string shown;
  } cases[] = {
      {"the script's reason", "Error: unknown continent\n", "Error: unknown continent"},
      {"a refusing status: its page gives the reason",
       "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\n\r\nError: x\n", "Error: x"},
      {"control bytes", "Error:\tno\x1b[2J\x7f\r\n\nOk", "Error:\\x09no\\x1b[2J\\x7f"},
      {"a long line", std::string(300, 'x') + "\nOk", std::string(kMaxReasonChars, 'x')},
      {"no escape is cut", std::string(kMaxReasonChars - 2, 'a') + "\x01\n", std::string(kMaxReasonChars - 2, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the cache so that each round takes the same way, through the reference to the fresh
    // address.
    writeIni("", "");
    answer(request(std::string(kFreshUrl) + kQuery), c.answer);
    EXPECT_FALSE(registerLobby());
    flushLogFile();
    const std::vector<std::string> lines = loggedLines(folder_.path() / "zorserver.log");
    ASSERT_GE(lines.size(), 2u);
    // The position matters, not just the presence: the failure is second to last and the reason
    // directly follows it.
    EXPECT_EQ(lines[lines.size() - 2], failure);
    EXPECT_EQ(lines.back(), "net w Master list answered: " + c.shown);
    EXPECT_EQ(list_.lastAnswer, c.shown);
  }

  // An empty answer has been explained by the fetch; its status line, if
  // any, is the reason.
  const struct {
    const char* name;
    std::string answer;
    std::string shown;
  } empties[] = {
      {"nothing", "", ""},
      {"a 200 with no document", "HTTP/1.1 200 OK\r\n\r\n", ""},
      {"a refusing status with no page", "HTTP/1.1 503 Service \x1bUnavailable\r\n\r\n",
       "HTTP/1.1 503 Service \\x1bUnavailable"},
  };
  for (const auto& c : empties) {
    SCOPED_TRACE(c.name);
    writeIni("", "");
    answer(request(std::string(kFreshUrl) + kQuery), c.answer);
    EXPECT_FALSE(registerLobby());
    EXPECT_EQ(list_.lastAnswer, c.shown);
    flushLogFile();
    // The failure stays the last line here, so no "Master list answered" line follows it, even in
    // the row where the status line is kept in lastAnswer.
    EXPECT_EQ(loggedLines(folder_.path() / "zorserver.log").back(), failure);
  }
}

// The answer test accepts what it accepted when the status line and
// headers were part of the answer, except that a status other than 2xx
// now fails the fetch.
TEST_F(RegistrationTest, ScriptAnswersAreJudgedWithOrWithoutAStatusLine) {
  // What is looked for is a line feed, Ok and a line feed. With headers, the blank line supplies
  // the first of them, so a document may begin with Ok; a bare one may not. "Ok\r\n" fails because
  // the carriage return stands between Ok and its line feed.
  const struct {
    const char* name;
    std::string answer;
    bool registered;
  } cases[] = {
      {"headed, the document begins with Ok", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nOk\n", true},
      {"headed with LF line ends", "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nOk\n", true},
      {"headed, Ok on a later line", "HTTP/1.1 200 OK\r\n\r\nRegistered\nOk\n", true},
      {"headed, Ok without its line feed", "HTTP/1.1 200 OK\r\n\r\nOk", false},
      {"headed, Ok with a carriage return", "HTTP/1.1 200 OK\r\n\r\nOk\r\n", false},
      {"a refusing status holding Ok", "HTTP/1.1 404 Not Found\r\n\r\nRegistered\nOk\n", false},
      {"bare, Ok on a later line", "Registered\nOk\n", true},
      {"bare, Ok first: no line feed before it", "Ok\nRegistered\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni("", "");
    answer(request(std::string(kFreshUrl) + kQuery), c.answer);
    EXPECT_EQ(registerLobby(), c.registered);
    // The address is saved only after an accepted answer, so a refused round leaves the empty
    // value from writeIni.
    EXPECT_EQ(cached("ScrFile"), c.registered ? kFreshUrl : "");
    expectNoConnections();
  }
  EXPECT_EQ(countLines(std::string("net w Document ") + kFreshUrl + kQuery + " answered HTTP/1.1 404 Not Found"), 1);
}

// The reference document's lines go into a connect and a request: they
// are checked first, whether the document came with a status line or bare.
TEST_F(RegistrationTest, ReferenceLinesAreCheckedBeforeUse) {
  // 127.0.0.1 with leading zeros: looked up without asking a name server.
  const std::string longestHost = "127.0.0." + std::string(246, '0') + "1";
  ASSERT_EQ(longestHost.size(), 255u);
  const std::string hostLine = std::string("net w Reference document ") + kReferenceUrl + " names no valid script host: ";
  const std::string pathLine = std::string("net w Reference document ") + kReferenceUrl + " names no valid script path: ";
  const struct {
    const char* name;
    std::string document;
    bool loaded;
    // The one Warning line; empty: none.
    std::string warning;
  } cases[] = {
      {"headed", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n127.0.0.1\r\ncgi-bin/zor.pl\r\n", true, ""},
      {"an empty path", "127.0.0.1\n", true, ""},
      {"a dotted address of 255 characters", longestHost + "\ncgi-bin/zor.pl\n", true, ""},
      {"a refusing status", "HTTP/1.1 404 Not Found\r\n\r\n127.0.0.1\ncgi-bin/zor.pl\n", false,
       std::string("net w Document ") + kReferenceUrl + " answered HTTP/1.1 404 Not Found"},
      // The log shows the first 200 characters of a line.
      {"a dotted address of 256 characters", "0" + longestHost + "\ncgi-bin/zor.pl\n", false,
       hostLine + ("0" + longestHost).substr(0, 200)},
      {"an empty document", "", false, hostLine},
      {"a space in the host", "127.0.0.1 x\ncgi-bin/zor.pl\n", false, hostLine + "127.0.0.1 x"},
      {"an empty label", "list..example\ncgi-bin/zor.pl\n", false, hostLine + "list..example"},
      {"a control byte in the host", "127.0.0.1\x1b[2J\ncgi-bin/zor.pl\n", false, hostLine + "127.0.0.1\\x1b[2J"},
      {"a space in the path", "127.0.0.1\ncgi-bin/zor pl\n", false, pathLine + "cgi-bin/zor pl"},
      {"a control byte in the path", "127.0.0.1\ncgi-bin/\x7fzor.pl\n", false, pathLine + "cgi-bin/\\x7fzor.pl"},
      {"a byte above ASCII in the path", "127.0.0.1\ncgi-bin/z\xc3\xb6r.pl\n", false, pathLine + "cgi-bin/z\xc3\xb6r.pl"},
  };
  // Counts warnings of any wording by their prefix, so a second, unexpected one in a round is
  // noticed as well.
  const auto warnings = [this] {
    flushLogFile();
    int count = 0;
    for (const std::string& line : loggedLines(folder_.path() / "zorserver.log")) count += line.rfind("net w ", 0) == 0;
    return count;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni("", "");
    answer(kReferenceRequest, c.document);
    // A marker that shows whether the path was touched: a refused document must leave it alone,
    // while an accepted one replaces it, even with an empty path.
    list_.scriptFile = "unchanged";
    const int warningsBefore = warnings();
    // An empty text stands for no warning and is not searched for.
    const int warningBefore = c.warning.empty() ? 0 : countLines(c.warning);

    EXPECT_EQ(loadReference(), c.loaded);
    EXPECT_EQ(warnings(), warningsBefore + (c.warning.empty() ? 0 : 1));
    if (!c.warning.empty()) {
      EXPECT_EQ(countLines(c.warning), warningBefore + 1);
    }
    if (c.loaded) {
      EXPECT_EQ(list_.scriptFile, c.document.find("cgi-bin") == std::string::npos ? "" : "cgi-bin/zor.pl");
      // Loading the reference ends with a connection already open to the script host it named. No
      // registration follows here, so the test closes it itself; otherwise the check for leftovers
      // below would fail.
      EXPECT_TRUE(web().outgoingOpen()) << "left open for the registration";
      web().disconnectOutgoing();
    } else {
      EXPECT_EQ(list_.scriptFile, "unchanged");
    }
    expectNoConnections();
  }
  // The host is logged as the document wrote it, zeros included, not in its short form.
  EXPECT_EQ(countLines("net   Connection is opened to the host: " + longestHost), 1);
}

// A refused connect counts as a failure of the cached address, just like a wrong answer. No
// request was sent there, so the host sees only the reference and the fresh script.
TEST_F(RegistrationTest, UnreachableCachedHostIsReplacedByTheFreshAddress) {
  // Nothing listens on 127.0.0.3: the connect there is refused.
  writeIni("127.0.0.3", "http://127.0.0.3/old/zor.pl");
  answer(request(std::string(kFreshUrl) + kQuery), kOk);

  EXPECT_TRUE(registerLobby());
  EXPECT_EQ(countLines("net w Could not connect to the host: 127.0.0.3"), 1);
  EXPECT_EQ(requestLines(), (std::vector<std::string>{kReferenceRequest, request(std::string(kFreshUrl) + kQuery)}));
  EXPECT_EQ(cached("ScrHost"), "127.0.0.1");
  EXPECT_EQ(cached("ScrFile"), kFreshUrl);
}

TEST_F(RegistrationTest, UnreachableReferenceHostFailsAndKeepsTheFile) {
  writeIni("", "");
  const std::string before = folder_.read("zor.ini");
  // Connects take their port from list_.webPort, so changing it alone is enough to make the
  // reference host unreachable; the scripted host keeps running and must see nothing.
  list_.webPort = closedPort();

  EXPECT_FALSE(registerLobby());
  EXPECT_EQ(countLines("net w Could not connect to the host: 127.0.0.1"), 1);
  // With no cached address to discard and no new one learned, nothing is written.
  EXPECT_EQ(folder_.read("zor.ini"), before);
  EXPECT_TRUE(host_.requests().empty());
  expectNoConnections();
}

// No writeIni here: a missing file loads as one with 0 keys, the host comes out empty, and the
// lookup fails with nothing after the colon.
TEST_F(RegistrationTest, MissingIniGivesAnEmptyReferenceHost) {
  EXPECT_FALSE(loadReference());
  EXPECT_EQ(countLines("net E Loaded ini is empty"), 1);
  EXPECT_EQ(countLines("net   Loaded ini " + list_.iniFileName + ":Keys 0"), 1);
  EXPECT_EQ(countLines("net E Could not find host: "), 1);
  EXPECT_FALSE(std::filesystem::exists(list_.iniFileName)) << "the reference code only reads";
  EXPECT_EQ(web().remotePort(), host_.port());
}

// The cache doubles as the sign of an earlier registration: while it is empty there is no script
// to ask, so the call fails without a connection.
TEST_F(RegistrationTest, UnregistrationWithoutCacheSendsNothing) {
  writeIni("", "");
  EXPECT_FALSE(unregisterLobby());
  EXPECT_EQ(countLines("net E Does not look like registration was successful"), 1);
  EXPECT_TRUE(host_.requests().empty());
}

// Unlike a failed registration, a failed unregistration neither empties the cache nor falls back
// on the reference: exactly one request goes out either way.
TEST_F(RegistrationTest, UnregistrationUsesTheCacheAndNeverChangesIt) {
  // The query has no port, since nothing was registered through this exchange; the cache came from
  // the file alone.
  const std::string url = std::string(kCachedUrl) + "?action=unreg";
  const struct {
    const char* name;
    std::string answer;
    bool unregistered;
    std::string line;
  } cases[] = {
      {"Ok", kOk, true, "net   Unregistred"},
      {"not Ok", "Not listed\n", false, "net E " + url + " could not unregister server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeIni("127.0.0.1", kCachedUrl);
    const std::string before = folder_.read("zor.ini");
    answer(request(url), c.answer);
    const size_t requestsBefore = host_.requests().size();

    EXPECT_EQ(unregisterLobby(), c.unregistered);
    EXPECT_EQ(countLines(c.line), 1);
    EXPECT_EQ(countLines("net w Master list answered: Not listed"), c.unregistered ? 0 : 1);
    ASSERT_EQ(host_.requests().size(), requestsBefore + 1);
    // The full request is compared here, with its Host and Connection headers and the closing
    // blank line; other tests look at the first line only.
    EXPECT_EQ(host_.requests().back(), request(url) + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(folder_.read("zor.ini"), before);
    expectNoConnections();
  }
}

// The port given to registerServer is remembered after a success and added to the later
// unregistration, so 4077 appears here although unregisterLobby passes none.
TEST_F(RegistrationTest, UnregistrationNamesThePortOfTheRegistration) {
  writeIni("", "");
  answer(request(std::string(kFreshUrl) + kQuery), kOk);
  ASSERT_TRUE(registerLobby());
  const std::string url = std::string(kFreshUrl) + "?action=unreg&port=4077";
  // Must be scripted with the port: the host matches whole request lines, so a query without it
  // would get the 404.
  answer(request(url), kOk);

  EXPECT_TRUE(unregisterLobby());
  EXPECT_EQ(requestLines().back(), request(url));
  EXPECT_EQ(countLines("net   Unregistred"), 1);
}

}  // namespace
