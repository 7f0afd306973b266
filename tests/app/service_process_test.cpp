// The real binary as a service is seen from outside: its metrics endpoint
// checked by promtool and scraped by a real Prometheus server, and its
// systemd notifications caught on a datagram socket named in NOTIFY_SOCKET.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "support/http_get.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

using Clients = std::vector<std::unique_ptr<TestClient>>;

// Names count clients from 127.0.9.2 on; each waits for the server's yes.
void connectNamedClients(Clients& clients, int count, uint16_t port) {
  for (int i = 0; i < count; ++i) {
    auto& client = clients.emplace_back(std::make_unique<TestClient>("127.0.9." + std::to_string(2 + i)));
    ASSERT_TRUE(client->connect(port)) << client->address();
    ASSERT_TRUE(client->sendFrame(MsgSetName, Payload().str("p" + std::to_string(i)).bytes()));
    const auto reply = client->receiveFrame();
    ASSERT_TRUE(reply && reply->type == MsgSetName) << client->address();
  }
}

// The port of the "Metrics at http://127.0.0.1:PORT/metrics" line; 0 if none.
uint16_t metricsPort(ServerProcess& server) {
  if (!server.waitForOutput("/metrics\n")) return 0;
  std::smatch match;
  const std::string& output = server.output();
  if (!std::regex_search(output, match, std::regex("Metrics at http://127\\.0\\.0\\.1:([0-9]+)/metrics"))) return 0;
  return static_cast<uint16_t>(std::stoi(match[1]));
}

// Polls get until it returns true, at most timeoutMs.
template <typename Check>
bool waitUntil(Check check, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return check();
}

// Runs a shell command line; its exit status, its output in output.
int runTool(const std::string& command, std::string& output) {
  const std::string file = "/tmp/lobby-tool-" + std::to_string(::getpid()) + ".out";
  const int status = std::system((command + " >" + file + " 2>&1").c_str());
  std::ifstream in(file);
  output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A port nobody listens on now, for the Prometheus server's own endpoint.
uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

class MetricsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("lobby.ini", "[Metrics]\nListen=0\n");
    port_ = server_.startLan(folder_.path());
    ASSERT_NE(port_, 0) << server_.output();
    metricsPort_ = metricsPort(server_);
    ASSERT_NE(metricsPort_, 0) << server_.output();
  }
  // Waits until the published page shows users connected users.
  bool pageShowsUsers(int users) {
    return waitUntil(
        [&] {
          return httpGet(metricsPort_, "/metrics").body.find("\nlobby_users " + std::to_string(users) + "\n") !=
                 std::string::npos;
        },
        5000);
  }

  TempFolder folder_;
  ServerProcess server_;
  uint16_t port_ = 0;
  uint16_t metricsPort_ = 0;
  Clients clients_;
};

TEST_F(MetricsProcessTest, PageOfARunningServerPassesPromtool) {
  EXPECT_EQ(httpGet(metricsPort_, "/healthz").status, 200);
  connectNamedClients(clients_, 3, port_);
  ASSERT_TRUE(pageShowsUsers(3));
  const std::string page = httpGet(metricsPort_, "/metrics").body;
  for (const char* sample : {"\nlobby_connections 3\n", "\nlobby_connection_limit 15\n",
                             "\nlobby_frames_received_total{type=\"10\"} 3\n", "\nlobby_connections_accepted_total 3\n",
                             "\nlobby_pass_duration_seconds_count ", "\nprocess_resident_memory_bytes "}) {
    EXPECT_NE(page.find(sample), std::string::npos) << sample << " in\n" << page;
  }
  if (std::string(LOBBY_PROMTOOL).empty()) GTEST_SKIP() << "promtool (Debian prometheus) is not installed";
  folder_.write("page.txt", page);
  std::string output;
  EXPECT_EQ(runTool(std::string(LOBBY_PROMTOOL) + " check metrics <" + (folder_.path() / "page.txt").string(), output),
            0)
      << output;
  EXPECT_EQ(output, "") << "promtool found something to say";

  server_.signal(SIGTERM);
  EXPECT_EQ(server_.waitExit(), 1);
}

// A real Prometheus server scrapes the endpoint and answers a query for
// the users connected.
TEST_F(MetricsProcessTest, PrometheusScrapesTheServer) {
  if (std::string(LOBBY_PROMETHEUS).empty()) GTEST_SKIP() << "prometheus (Debian prometheus) is not installed";
  connectNamedClients(clients_, 2, port_);
  ASSERT_TRUE(pageShowsUsers(2));
  folder_.write("prometheus.yml",
                "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: lobby\n    static_configs:\n"
                "      - targets: ['127.0.0.1:" +
                    std::to_string(metricsPort_) + "']\n");
  const uint16_t apiPort = freeLoopbackPort();
  ASSERT_NE(apiPort, 0);
  ServerProcess prometheus;
  ASSERT_TRUE(prometheus.start(folder_.path(),
                               {"--config.file=" + (folder_.path() / "prometheus.yml").string(),
                                "--storage.tsdb.path=" + (folder_.path() / "data").string(),
                                "--web.listen-address=127.0.0.1:" + std::to_string(apiPort)},
                               LOBBY_PROMETHEUS));
  const std::regex answered("\"__name__\":\"lobby_users\"[^}]*\"job\":\"lobby\"\\},\"value\":\\[[0-9.]+,\"2\"\\]");
  std::string last;
  const bool found = waitUntil(
      [&] {
        last = httpGet(apiPort, "/api/v1/query?query=lobby_users").body;
        return std::regex_search(last, answered);
      },
      30000);
  EXPECT_TRUE(found) << "last answer: " << last << "\nprometheus said:\n" << prometheus.output();
}

// A datagram socket in the test's folder that NOTIFY_SOCKET names while
// the server starts, and the messages that arrive on it.
class NotifyReceiver {
 public:
  explicit NotifyReceiver(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifyReceiver() { ::close(fd_); }
  bool bound() const { return bound_; }

  // Waits for a message that holds text; every message received meanwhile
  // is kept in messages().
  bool waitFor(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      char message[4096];
      const ssize_t n = ::recv(fd_, message, sizeof message, 0);
      if (n <= 0) continue;
      messages_.emplace_back(message, static_cast<size_t>(n));
      if (messages_.back().find(text) != std::string::npos) return true;
    }
    return false;
  }
  int count(const std::string& text) const {
    int found = 0;
    for (const std::string& message : messages_) found += message.find(text) != std::string::npos ? 1 : 0;
    return found;
  }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::vector<std::string> messages_;
};

std::string joined(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages) text += "[" + message + "] ";
  return text;
}

// Readiness once the listener is open, a status line every few seconds,
// the watchdog's keep-alive from the loop as often as WATCHDOG_USEC asks,
// and STOPPING=1 at the stop.
TEST(SystemdNotifyProcess, ReadyStatusWatchdogAndStopping) {
  TempFolder folder;
  NotifyReceiver receiver((folder.path() / "notify").string());
  ASSERT_TRUE(receiver.bound());
  ::setenv("NOTIFY_SOCKET", (folder.path() / "notify").c_str(), 1);
  ::setenv("WATCHDOG_USEC", "400000", 1);
  ServerProcess server;
  const uint16_t port = server.startLan(folder.path());
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ASSERT_NE(port, 0) << server.output();

  ASSERT_TRUE(receiver.waitFor("READY=1", 5000)) << joined(receiver.messages());
  EXPECT_EQ(receiver.messages().size(), 1u) << "READY=1 is the first message: " << joined(receiver.messages());
  EXPECT_NE(receiver.messages().back().find("STATUS=0 users, 0 games, 0/15 connections"), std::string::npos)
      << receiver.messages().back();
  Clients clients;
  connectNamedClients(clients, 1, port);
  // Status comes every 5 s; the watchdog every 200 ms meanwhile.
  ASSERT_TRUE(receiver.waitFor("STATUS=1 users, 0 games, 1/15 connections", 8000)) << joined(receiver.messages());
  EXPECT_GE(receiver.count("WATCHDOG=1"), 10) << joined(receiver.messages());

  server.signal(SIGTERM);
  EXPECT_TRUE(receiver.waitFor("STOPPING=1", 5000)) << joined(receiver.messages());
  EXPECT_EQ(server.waitExit(), 1);
}

// Without WATCHDOG_USEC no keep-alive is sent; readiness still is.
TEST(SystemdNotifyProcess, NoWatchdogUnlessAskedFor) {
  TempFolder folder;
  NotifyReceiver receiver((folder.path() / "notify").string());
  ASSERT_TRUE(receiver.bound());
  ::setenv("NOTIFY_SOCKET", (folder.path() / "notify").c_str(), 1);
  ServerProcess server;
  const uint16_t port = server.startLan(folder.path());
  ::unsetenv("NOTIFY_SOCKET");
  ASSERT_NE(port, 0) << server.output();
  ASSERT_TRUE(receiver.waitFor("READY=1", 5000));
  EXPECT_FALSE(receiver.waitFor("WATCHDOG=1", 1000)) << joined(receiver.messages());
}

}  // namespace
