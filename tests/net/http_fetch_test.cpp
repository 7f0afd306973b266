// HttpFetch against scripted web hosts on 127.0.0.1: what is sent, what the
// document holds, the size and time limits, and that clients are served
// while a connect or fetch waits.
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
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_fetch.h"
#include "net/net_fixture.h"
#include "net/net_invariants.h"
#include "net/scripted_host.h"

namespace {

constexpr char kUrl[] = "http://127.0.0.1/doc.txt";

size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

class HttpFetchTest : public NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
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
  const Connection* clientRecord(int octet) const {
    for (const auto& [socket, record] : net_.connections()) {
      if (!record.closed && ntohl(record.address.sin_addr.s_addr) == (0x7f000000u | static_cast<uint32_t>(octet))) {
        return &record;
      }
    }
    return nullptr;
  }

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
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
  }

  // Connects to port, fetches url and takes the document.
  std::string fetch(uint16_t port, const std::string& url = kUrl) {
    web_.setRemotePort(port);
    EXPECT_TRUE(web_.connectToHost());
    EXPECT_TRUE(web_.fetchDocument(url));
    return web_.takeDocument();
  }

  int countLinesStartingWith(const std::string& prefix) const {
    int count = 0;
    for (const std::string& line : logLines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  // The fetch is over and its record gone: nothing counted, nothing left.
  void expectOutgoingGone(int countBefore) const {
    EXPECT_FALSE(web_.outgoingOpen());
    EXPECT_EQ(net_.connectionCount(), countBefore);
    const Connection* record = web_.outgoing() < 0 ? nullptr : findRecord(web_.outgoing());
    EXPECT_EQ(record, nullptr) << "the outgoing record is erased by takeDocument";
    expectListsAgree();
  }

  // The manager's lists agree, and the connect's watch is gone.
  void expectListsAgree() const {
    std::string report;
    EXPECT_TRUE(checkNetInvariants(net_, report)) << report;
    EXPECT_FALSE(web_.outgoing() >= 0 && net_.watchesDescriptor(web_.outgoing()));
  }

  const Connection* findRecord(int socket) const {
    const auto at = net_.connections().find(socket);
    return at == net_.connections().end() ? nullptr : &at->second;
  }

  HttpFetch web_{net_};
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
    const int openedBefore = countLines("net   Connection is opened to the host: 127.0.0.1");
    const int downloadedBefore = countLines("net   Document downloaded " + url);
    const int warningsBefore = countLinesStartingWith("net w ");
    const int warningBefore = c.warning.empty() ? 0 : countLines(c.warning);

    web_.setRemotePort(host.port());
    ASSERT_TRUE(web_.connectToHost());
    EXPECT_EQ(web_.fetchDocument(url), c.fetched);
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
    expectOutgoingGone(countBefore);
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
    web_.setRemoteHost(c.host);
    web_.setRemotePort(c.port);
    EXPECT_FALSE(web_.connectToHost());
    EXPECT_EQ(countLines(c.line), 1);
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "the failed socket is closed";
    EXPECT_FALSE(web_.outgoingOpen());
    EXPECT_EQ(net_.connectionCount(), countBefore);
    EXPECT_EQ(net_.tableSize(), tableBefore);
    expectListsAgree();
  }
}

TEST_F(HttpFetchTest, ConnectRemovesTheOutgoingConnectionStillOpen) {
  const uint16_t port = silentHost(4);
  web_.setRemotePort(port);
  ASSERT_TRUE(web_.connectToHost());
  const int first = web_.outgoing();
  const int countAfterFirst = net_.connectionCount();
  ASSERT_TRUE(web_.connectToHost());
  EXPECT_EQ(net_.connectionCount(), countAfterFirst);
  EXPECT_EQ(countLines("net   Connection removed; socket " + std::to_string(first) + ", ip 127.0.0.1"), 1);
  EXPECT_TRUE(web_.outgoingOpen());
}

TEST_F(HttpFetchTest, AnyRemovalClearsOutgoingOpen) {
  web_.setRemotePort(silentHost(4));
  ASSERT_TRUE(web_.connectToHost());
  connectClient(2);
  for (int pass = 0; pass < 100 && clientRecord(2) == nullptr; ++pass) net_.runWaitPass(10);
  ASSERT_NE(clientRecord(2), nullptr);
  EXPECT_TRUE(web_.outgoingOpen()) << "an addition leaves it";
  net_.removeConnection(clientRecord(2)->socket);
  EXPECT_FALSE(web_.outgoingOpen());
  ASSERT_NE(findRecord(web_.outgoing()), nullptr);
  EXPECT_FALSE(findRecord(web_.outgoing())->closed) << "only the flag goes";
}

// Slow by design: waits out the 10 s limit of the fetch.
TEST_F(HttpFetchTest, SilentHostEndsTheFetchAtTheLimitWhileClientsAreServed) {
  web_.setRemotePort(silentHost(4));
  ASSERT_TRUE(web_.connectToHost());
  const int countBefore = net_.connectionCount();
  const int outgoing = web_.outgoing();

  // A client arrives and sends while the fetch waits: only the fetch's
  // passes can accept and read it.
  const int listed = connectClient(2);
  ASSERT_EQ(::send(listed, "hello", 5, 0), 5);

  EXPECT_TRUE(web_.fetchDocument(kUrl));
  EXPECT_EQ(countLines(std::string("net w Document ") + kUrl + " timed out"), 1);
  EXPECT_EQ(countLines(std::string("net   Document downloaded ") + kUrl), 0);
  ASSERT_NE(findRecord(outgoing), nullptr);
  EXPECT_TRUE(findRecord(outgoing)->closed) << "the time limit removes the outgoing connection";
  EXPECT_FALSE(web_.outgoingOpen());

  const Connection* client = clientRecord(2);
  ASSERT_NE(client, nullptr) << "accepted during the fetch";
  EXPECT_EQ(std::string(client->input.unread().begin(), client->input.unread().end()), "hello");

  EXPECT_EQ(web_.takeDocument(), "");
  EXPECT_EQ(findRecord(outgoing), nullptr);
  EXPECT_EQ(net_.connectionCount(), countBefore);  // the client came, the outgoing went
}

// Slow by design: waits out the 5 s limit of the connect.
TEST_F(HttpFetchTest, UnansweredConnectGivesUpAtTheLimitWhileClientsAreServed) {
  // A backlog of 0 holds one connection; the kernel drops further SYNs, so
  // the next connect hangs.
  const uint16_t port = silentHost(0);
  ASSERT_TRUE(connectTo(newSocket(), port));
  const int countBefore = net_.connectionCount();
  const size_t tableBefore = net_.tableSize();

  const int listed = connectClient(3);
  ASSERT_EQ(::send(listed, "hi", 2, 0), 2);

  web_.setRemotePort(port);
  EXPECT_FALSE(web_.connectToHost());
  EXPECT_EQ(countLines("net w Connect to the host 127.0.0.1 timed out"), 1);
  EXPECT_FALSE(web_.outgoingOpen());

  const Connection* client = clientRecord(3);
  ASSERT_NE(client, nullptr) << "accepted during the connect";
  EXPECT_EQ(std::string(client->input.unread().begin(), client->input.unread().end()), "hi");
  EXPECT_EQ(net_.connectionCount(), countBefore + 1);
  EXPECT_EQ(net_.tableSize(), tableBefore + 1) << "only the client was recorded";
  expectListsAgree();
}

}  // namespace
