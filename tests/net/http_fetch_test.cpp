// HttpFetch against scripted web hosts on 127.0.0.1: what is sent, what the
// document holds, the size and time limits (in fake time), that clients
// are served while a look-up, connect or fetch waits, and that the
// outgoing connection never becomes a record of the network manager.
#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/held_resolver.h"
#include "net/http_fetch.h"
#include "net/net_fixture.h"
#include "net/net_invariants.h"
#include "net/pass_until.h"
#include "net/scripted_host.h"
#include "net/threaded_name_resolver.h"
#include "support/manual_clock.h"

namespace {

constexpr char kUrl[] = "http://127.0.0.1/doc.txt";

// Listing the folder opens a descriptor of its own, which is counted as well. It is the same in
// each call, so only the difference between two results means something.
size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// net's open record of the client from 127.0.0.octet, or null.
const Connection* recordFrom(const NetManager& net, int octet) {
  for (const auto& [socket, record] : net.connections()) {
    if (!record.closed && ntohl(record.address.sin_addr.s_addr) == (0x7f000000u | static_cast<uint32_t>(octet))) {
      return &record;
    }
  }
  return nullptr;
}

class HttpFetchTest : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    // The listener counts as a connection, so the tests compare with a count taken earlier instead
    // of expecting zero.
    openServer();
    web_.setRemoteHost("127.0.0.1");
  }

  void TearDown() override {
    for (int fd : sockets_) ::close(fd);
    net_.shutdown();
    NetFixture::TearDown();
  }

  // A blocking socket, closed by the fixture.
  int newSocket() {
    // Blocking, so a connect returns only when it is complete or has failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockets_.push_back(fd);
    return fd;
  }

  // A client of the manager's listener from 127.0.0.octet.
  int connectClient(int octet) {
    const int fd = newSocket();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(octet));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    // Completes in the listen queue, before the manager has accepted anything; a later pass of the
    // manager makes the record.
    EXPECT_TRUE(connectTo(fd, net_.listenPort()));
    return fd;
  }

  static bool connectTo(int fd, uint16_t port) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }

  // The manager's open record of the client from 127.0.0.octet, or null.
  const Connection* clientRecord(int octet) const { return recordFrom(net_, octet); }

  // A listener on 127.0.0.1 that never accepts: connects complete in the
  // kernel, and nothing is ever answered.
  uint16_t silentHost(int backlog) {
    const int fd = newSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    // The socket was bound to port 0; the port the kernel picked is known only by asking for it.
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
  }

  // Starts a step of the fetch and runs passes until its callback came
  // (each pass advancing the fake clock by advanceMs when the test uses
  // it); its result, or nothing when it never came.
  std::optional<bool> runStep(const std::function<void(HttpFetch::Done)>& start, int64_t advanceMs = 0) {
    std::optional<bool> result;
    start([&result](bool ok) { result = ok; });
    EXPECT_FALSE(result.has_value()) << "a step ends in a loop callback, never in its start";
    passUntil(net_, [&] { return result.has_value(); }, 400, [&] { clock_.advance(advanceMs); });
    return result;
  }
  std::optional<bool> connect(int64_t advanceMs = 0) {
    return runStep([this](HttpFetch::Done done) { web_.connectToHost(std::move(done)); }, advanceMs);
  }
  std::optional<bool> fetchUrl(const std::string& url, int64_t advanceMs = 0) {
    return runStep([&](HttpFetch::Done done) { web_.fetchDocument(url, std::move(done)); }, advanceMs);
  }

  // Connects to port, fetches url and takes the document.
  std::string fetch(uint16_t port, const std::string& url = kUrl) {
    web_.setRemotePort(port);
    EXPECT_EQ(connect(), true);
    EXPECT_EQ(fetchUrl(url), true);
    return web_.takeDocument();
  }

  // From now on the manager's loop, and so every time-out of the fetch,
  // runs on clock_.
  void useFakeTime() { net_.useClock(clock_); }

  int countLinesStartingWith(const std::string& prefix) const {
    int count = 0;
    // rfind with position 0 looks at the start of the line alone, so the prefix is not found
    // further in.
    for (const std::string& line : logLines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  // The fetch is over: its socket closed and off the loop, nothing of it
  // ever counted or recorded by the manager.
  void expectOutgoingGone(int countBefore, size_t tableBefore) const {
    EXPECT_FALSE(web_.outgoingOpen());
    EXPECT_EQ(web_.outgoing(), -1);
    EXPECT_EQ(net_.connectionCount(), countBefore);
    EXPECT_EQ(net_.tableSize(), tableBefore);
    expectListsAgree();
  }

  // The manager's lists agree, and the fetch's socket is none of its.
  void expectListsAgree() const {
    std::string report;
    EXPECT_TRUE(checkNetInvariants(net_, report)) << report;
    if (web_.outgoing() >= 0) {
      EXPECT_EQ(findRecord(web_.outgoing()), nullptr) << "the outgoing connection is no record";
    }
  }

  // Gives closed records too, unlike clientRecord, so a test can tell a closed record from an
  // erased one.
  const Connection* findRecord(int socket) const {
    const auto at = net_.connections().find(socket);
    return at == net_.connections().end() ? nullptr : &at->second;
  }

  ManualClock clock_;
  ThreadedNameResolver resolver_;
  HttpFetch web_{net_.loop(), resolver_};
  std::vector<int> sockets_;
};

// What the request looks like for url, sent to a host named hostHeader.
std::string requestFor(const std::string& url, const std::string& hostHeader) {
  return "GET " + url + " HTTP/1.0\r\nHost: " + hostHeader + "\r\nConnection: close\r\n\r\n";
}

// A status line and one header, padded so that the block with its ending
// empty line is exactly size bytes.
std::string headOfSize(size_t size) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string name = "X-Filler: ";
  return status + name + std::string(size - status.size() - name.size() - 4, 'f') + "\r\n\r\n";
}

TEST_F(HttpFetchTest, AnswerFormsYieldTheirDocument) {
  const std::string binary("a\0b\xff", 4);
  const std::string url = kUrl;
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    bool fetched;
    std::string document;
    std::string statusLine;
    // The one Warning line the fetch logs; empty: none.
    std::string warning;
  } cases[] = {
      {"status 200 with headers",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nbody\n"}, true, "body\n",
       "HTTP/1.1 200 OK", ""},
      {"LF line ends", {"HTTP/1.0 200 OK\nContent-Type: text/plain\n\nbody\n"}, true, "body\n", "HTTP/1.0 200 OK", ""},
      {"a status line without headers", {"HTTP/1.0 200 OK\r\n\r\nline 1\r\nline 2\r\n"}, true,
       "line 1\r\nline 2\r\n", "HTTP/1.0 200 OK", ""},
      {"a status line, then the host closes", {"HTTP/1.0 204 No Content\r\n"}, true, "", "HTTP/1.0 204 No Content", ""},
      {"headers split across reads, inside the empty line too",
       {"HT", "TP/1.1 200 OK\r\nContent-Ty", "pe: text/plain\r\n\r", "\nbo", "dy\n"}, true, "body\n",
       "HTTP/1.1 200 OK", ""},
      {"a header block of exactly its bound", {headOfSize(HttpAnswer::kHeaderBlockMaxBytes) + "body"}, true, "body",
       "HTTP/1.1 200 OK", ""},
      {"404 fails; the host's page is kept",
       {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<h1>Not Found</h1>\n"}, false,
       "<h1>Not Found</h1>\n", "HTTP/1.1 404 Not Found", "net w Document " + url + " answered HTTP/1.1 404 Not Found"},
      {"301 fails", {"HTTP/1.1 301 Moved Permanently\r\nLocation: http://elsewhere.example/doc.txt\r\n\r\n"}, false,
       "", "HTTP/1.1 301 Moved Permanently", "net w Document " + url + " answered HTTP/1.1 301 Moved Permanently"},
      {"the status line is escaped in the log", {"HTTP/1.1 500 \x1b[2J\a\r\n\r\n"}, false, "",
       "HTTP/1.1 500 \x1b[2J\a", "net w Document " + url + " answered HTTP/1.1 500 \\x1b[2J\\x07"},
      {"a header block over its bound fails", {headOfSize(HttpAnswer::kHeaderBlockMaxBytes + 1) + "body"}, false, "",
       "", "net w Document " + url + " has a header block longer than 8192 bytes"},
      {"a bare document", {"127.0.0.1\r\ncgi-bin/zor.pl\r\n"}, true, "127.0.0.1\r\ncgi-bin/zor.pl\r\n", "", ""},
      {"a bare document that begins like a status line", {"HTTP/1.0 2xx\nOk\n"}, true, "HTTP/1.0 2xx\nOk\n", "", ""},
      {"a bare document shorter than a status line", {"HTT"}, true, "HTT", "", ""},
      {"bare pieces are concatenated in order", {"first ", "second ", "third\n"}, true, "first second third\n", "", ""},
      {"a host that closes at once gives an empty document", {}, true, "", "", ""},
      {"any byte value is kept", {binary}, true, binary, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host([&](const std::string&) { return c.pieces; });
    const int countBefore = net_.connectionCount();
    const size_t tableBefore = net_.tableSize();
    const int openedBefore = countLines("net   Connection is opened to the host: 127.0.0.1");
    const int downloadedBefore = countLines("net   Document downloaded " + url);
    const int warningsBefore = countLinesStartingWith("net w ");
    const int warningBefore = c.warning.empty() ? 0 : countLines(c.warning);

    web_.setRemotePort(host.port());
    const int addedBefore = countLinesStartingWith("net   Connection added socket ");
    const int removedBefore = countLinesStartingWith("net   Connection removed; socket ");
    ASSERT_EQ(connect(), true);
    const int outgoing = web_.outgoing();
    EXPECT_EQ(countLinesStartingWith("net   Connection added socket "), addedBefore + 1);
    EXPECT_GE(countLines("net   Connection added socket " + std::to_string(outgoing) + ", ip 127.0.0.1"), 1)
        << "logged like a connection";
    EXPECT_EQ(net_.connectionCount(), countBefore) << "but not counted as one";
    expectListsAgree();
    EXPECT_EQ(fetchUrl(url), c.fetched);
    EXPECT_EQ(web_.takeDocument(), c.document);
    EXPECT_EQ(web_.statusLine(), c.statusLine);
    EXPECT_EQ(host.requests(), std::vector<std::string>{requestFor(url, "127.0.0.1")});
    EXPECT_EQ(countLines("net   Connection is opened to the host: 127.0.0.1"), openedBefore + 1);
    EXPECT_EQ(countLinesStartingWith("net w "), warningsBefore + (c.warning.empty() ? 0 : 1));
    if (!c.warning.empty()) {
      EXPECT_EQ(countLines(c.warning), warningBefore + 1);
    }
    const bool overlong = c.warning.find("header block") != std::string::npos;
    EXPECT_EQ(countLines("net   Document downloaded " + url), downloadedBefore + (overlong ? 0 : 1));
    EXPECT_EQ(countLinesStartingWith("net   Connection removed; socket "), removedBefore + 1);
    EXPECT_GE(countLines("net   Connection removed; socket " + std::to_string(outgoing) + ", ip 127.0.0.1"), 1);
    expectOutgoingGone(countBefore, tableBefore);
  }
}

TEST_F(HttpFetchTest, RequestNamesTheHostOfTheUrl) {
  const struct {
    std::string url;
    std::string hostHeader;
  } cases[] = {
      {"HTTP://Lists.Example.org:8080/zor.txt?x=1", "Lists.Example.org:8080"},
      {"http://localhost", "localhost"},
      {"http://localhost?action=list", "localhost"},
      // No host in the URL: the host connected to.
      {"/zor.txt", "127.0.0.1"},
  };
  ScriptedHost host([](const std::string&) { return std::vector<std::string>{"HTTP/1.0 200 OK\r\n\r\nfine"}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(fetch(host.port(), c.url), "fine");
    ASSERT_FALSE(host.requests().empty());
    EXPECT_EQ(host.requests().back(), requestFor(c.url, c.hostHeader));
  }
}

TEST_F(HttpFetchTest, LongDocumentIsCutAtTheLimitWithoutStallingTheFetch) {
  // Far beyond the input cap: undrained, reading would pause there and the
  // fetch would only end at its time limit.
  std::string stream(4 * NetManager::kInputCapBytes, '\0');
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>('a' + i % 26);
  // The header block does not count against the document's cap.
  for (const std::string head : {"", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"}) {
    SCOPED_TRACE(head);
    ScriptedHost host([&](const std::string&) { return std::vector<std::string>{head + stream, stream}; });
    const int cutBefore = countLines(std::string("net w Document ") + kUrl +
                                     " is longer than 65536 bytes; the rest is dropped");
    const int downloadedBefore = countLines(std::string("net   Document downloaded ") + kUrl);

    EXPECT_EQ(fetch(host.port()), stream.substr(0, HttpFetch::kDocumentMaxBytes));
    EXPECT_EQ(countLines(std::string("net w Document ") + kUrl + " is longer than 65536 bytes; the rest is dropped"),
              cutBefore + 1);
    EXPECT_EQ(countLines(std::string("net   Document downloaded ") + kUrl), downloadedBefore + 1);
    EXPECT_EQ(countLinesStartingWith("net w Document " + std::string(kUrl) + " timed out"), 0);
  }
}

TEST_F(HttpFetchTest, FailedConnectLogsAndLeavesNothingBehind) {
  const struct {
    const char* name;
    std::string host;
    uint16_t port;
    std::string line;
  } cases[] = {
      {"refused", "127.0.0.1", closedPort(), "net w Could not connect to the host: 127.0.0.1"},
      {"empty host name", "", 80, "net E Could not find host: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int countBefore = net_.connectionCount();
    const size_t tableBefore = net_.tableSize();
    const size_t descriptorsBefore = openDescriptors();
    const int addedBefore = countLinesStartingWith("net   Connection added");
    web_.setRemoteHost(c.host);
    web_.setRemotePort(c.port);
    EXPECT_EQ(connect(), false);
    EXPECT_EQ(countLines(c.line), 1);
    EXPECT_EQ(countLinesStartingWith("net   Connection added"), addedBefore);
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "the failed socket is closed";
    expectOutgoingGone(countBefore, tableBefore);
  }
}

TEST_F(HttpFetchTest, ConnectRemovesTheOutgoingConnectionStillOpen) {
  const uint16_t port = silentHost(4);
  web_.setRemotePort(port);
  ASSERT_EQ(connect(), true);
  const int first = web_.outgoing();
  const int countBefore = net_.connectionCount();
  ASSERT_EQ(connect(), true);
  EXPECT_EQ(net_.connectionCount(), countBefore);
  EXPECT_EQ(countLines("net   Connection removed; socket " + std::to_string(first) + ", ip 127.0.0.1"), 1);
  EXPECT_TRUE(web_.outgoingOpen());
  web_.disconnectOutgoing();
  EXPECT_FALSE(web_.outgoingOpen());
  EXPECT_EQ(countLinesStartingWith("net   Connection removed; socket "), 2);
}

// The outgoing connection is the fetch's own: what the manager does to its
// clients never touches it, and it takes no slot from them.
TEST_F(HttpFetchTest, OutgoingConnectionTakesNoClientSlotAndOutlivesClientRemovals) {
  NetManager full;
  ASSERT_TRUE(full.initialize());
  full.setListenPort(0);
  // The listener and one client.
  full.setMaxConnections(2);
  ASSERT_TRUE(full.openListener());
  full.setAccepting(true);
  HttpFetch web(full.loop(), resolver_);
  web.setRemoteHost("127.0.0.1");
  const int client = newSocket();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7f000002u);
  ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(full.listenPort());
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  ASSERT_TRUE(passUntil(full, [&] { return full.connectionCount() == 2; }));

  // The server is full, and the master list's host is on the address of
  // nobody's client yet; the fetch connects all the same.
  ScriptedHost host([](const std::string&) { return std::vector<std::string>{"HTTP/1.0 200 OK\r\n\r\nfine"}; });
  web.setRemotePort(host.port());
  std::optional<bool> connected;
  web.connectToHost([&](bool ok) { connected = ok; });
  ASSERT_TRUE(passUntil(full, [&] { return connected.has_value(); }));
  ASSERT_EQ(connected, true);
  EXPECT_EQ(full.connectionCount(), 2) << "no slot taken";
  EXPECT_EQ(full.findConnection(web.outgoing()), nullptr);

  // A client's removal leaves the outgoing connection open.
  const Connection* clientRecord = recordFrom(full, 2);
  ASSERT_NE(clientRecord, nullptr);
  full.removeConnection(clientRecord->socket);
  EXPECT_TRUE(web.outgoingOpen());

  std::optional<bool> fetched;
  web.fetchDocument(kUrl, [&](bool ok) { fetched = ok; });
  ASSERT_TRUE(passUntil(full, [&] { return fetched.has_value(); }));
  EXPECT_EQ(fetched, true);
  EXPECT_EQ(web.takeDocument(), "fine");
  std::string report;
  EXPECT_TRUE(checkNetInvariants(full, report)) << report;
  full.shutdown();
}

// In fake time: the fetch's limit ends it, while the passes go on serving.
TEST_F(HttpFetchTest, SilentHostEndsTheFetchAtTheLimitWhileClientsAreServed) {
  useFakeTime();
  web_.setRemotePort(silentHost(4));
  ASSERT_EQ(connect(), true);
  const int countBefore = net_.connectionCount();

  // A client arrives and sends while the fetch waits.
  const int listed = connectClient(2);
  ASSERT_EQ(::send(listed, "hello", 5, 0), 5);

  std::optional<bool> fetched;
  web_.fetchDocument(kUrl, [&](bool ok) { fetched = ok; });
  ASSERT_TRUE(passUntil(net_, [&] {
    const Connection* client = clientRecord(2);
    return client != nullptr && client->input.unreadSize() == 5;
  }));
  EXPECT_FALSE(fetched.has_value()) << "the client was served while the fetch still waited";
  EXPECT_EQ(countLines(std::string("net w Document ") + kUrl + " timed out"), 0);

  // Just short of the limit nothing ends; at the limit the fetch does.
  clock_.advance(HttpFetch::kFetchTimeoutMs - 1);
  passUntil(net_, [] { return false; }, 3);
  EXPECT_FALSE(fetched.has_value());
  clock_.advance(1);
  ASSERT_TRUE(passUntil(net_, [&] { return fetched.has_value(); }));
  EXPECT_EQ(fetched, true);
  EXPECT_EQ(countLines(std::string("net w Document ") + kUrl + " timed out"), 1);
  EXPECT_EQ(countLines(std::string("net   Document downloaded ") + kUrl), 0);
  EXPECT_FALSE(web_.outgoingOpen()) << "the time limit removes the outgoing connection";

  const Connection* client = clientRecord(2);
  ASSERT_NE(client, nullptr) << "accepted during the fetch";
  EXPECT_EQ(std::string(client->input.unread().begin(), client->input.unread().end()), "hello");
  EXPECT_EQ(web_.takeDocument(), "");
  EXPECT_EQ(net_.connectionCount(), countBefore + 1) << "the client came; the outgoing never counted";
  expectListsAgree();
}

// In fake time, like the fetch's.
TEST_F(HttpFetchTest, UnansweredConnectGivesUpAtTheLimitWhileClientsAreServed) {
  useFakeTime();
  // A backlog of 0 holds one connection; the kernel drops further SYNs, so
  // the next connect hangs.
  const uint16_t port = silentHost(0);
  ASSERT_TRUE(connectTo(newSocket(), port));
  const int countBefore = net_.connectionCount();
  const size_t tableBefore = net_.tableSize();

  const int listed = connectClient(3);
  ASSERT_EQ(::send(listed, "hi", 2, 0), 2);

  web_.setRemotePort(port);
  std::optional<bool> connected;
  web_.connectToHost([&](bool ok) { connected = ok; });
  ASSERT_TRUE(passUntil(net_, [&] {
    const Connection* client = clientRecord(3);
    return client != nullptr && client->input.unreadSize() == 2;
  }));
  EXPECT_FALSE(connected.has_value());
  clock_.advance(HttpFetch::kConnectTimeoutMs);
  ASSERT_TRUE(passUntil(net_, [&] { return connected.has_value(); }));
  EXPECT_EQ(connected, false);
  EXPECT_EQ(countLines("net w Connect to the host 127.0.0.1 timed out"), 1);
  EXPECT_FALSE(web_.outgoingOpen());
  EXPECT_EQ(net_.connectionCount(), countBefore + 1);
  EXPECT_EQ(net_.tableSize(), tableBefore + 1) << "only the client was recorded";
  expectListsAgree();
}

// A name service that does not answer: the look-up's own limit ends the
// connect, and the answer that comes after it is never taken.
TEST_F(HttpFetchTest, LookUpThatNeverEndsGivesUpAtItsLimit) {
  useFakeTime();
  HeldResolver held;
  web_.useResolver(held);
  web_.setRemoteHost("slow.example");
  std::optional<bool> connected;
  web_.connectToHost([&](bool ok) { connected = ok; });
  passUntil(net_, [] { return false; }, 3);
  EXPECT_FALSE(connected.has_value());
  EXPECT_EQ(held.hosts(), std::vector<std::string>{"slow.example"});
  clock_.advance(HttpFetch::kLookupTimeoutMs);
  ASSERT_TRUE(passUntil(net_, [&] { return connected.has_value(); }));
  EXPECT_EQ(connected, false);
  EXPECT_EQ(countLines("net w Look-up of the host slow.example timed out"), 1);
  EXPECT_EQ(held.held(), 0) << "abandoned";

  // A late answer finds nothing to call.
  connected.reset();
  held.release();
  passUntil(net_, [] { return false; }, 3);
  EXPECT_FALSE(connected.has_value());
  EXPECT_EQ(web_.outgoing(), -1);

  // Abandoned in the middle, the same.
  web_.connectToHost([&](bool ok) { connected = ok; });
  web_.abandon();
  held.release();
  passUntil(net_, [] { return false; }, 3);
  EXPECT_FALSE(connected.has_value());
}

}  // namespace
