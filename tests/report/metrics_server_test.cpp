// The metrics endpoint over real loopback HTTP: what each path answers and
// when the health turns to 503.
#include "report/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "report/metrics_histogram.h"
#include "support/http_get.h"

namespace {

// The port stays 0, which lets the system choose a free one, so tests running at the same time do
// not collide.
sockaddr_in loopbackAnyPort() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class MetricsServerTest : public ::testing::Test {
 protected:
  // The ASSERT macros return only from this helper and not from the test that called it; after a
  // failed start port_ is still 0.
  void start(std::chrono::milliseconds staleAfter = MetricsServer::kStaleAfter) {
    server_ = std::make_unique<MetricsServer>(staleAfter);
    ASSERT_TRUE(server_->start(loopbackAnyPort())) << server_->error();
    // sin_port is in network byte order, and the port is known only after the server has bound.
    port_ = ntohs(server_->boundAddress().sin_port);
    ASSERT_NE(port_, 0) << "port 0 was not resolved to the bound one";
  }
  // Uses the port that start() found, so start() has to come first.
  HttpReply get(const std::string& path, const std::string& method = "GET") { return httpGet(port_, path, method); }

  std::unique_ptr<MetricsServer> server_;
  uint16_t port_ = 0;
};

// Before anything is published the server answers 503 by itself. After that, the flag given to
// publish picks the status, and for an unhealthy page its last argument plus a line feed is the
// body.
TEST_F(MetricsServerTest, HealthFollowsWhatWasPublished) {
  start();
  HttpReply reply = get("/healthz");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "starting\n");

  server_->publish("lobby_users 1\n", true, "");
  reply = get("/healthz");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok\n");

  server_->publish("lobby_users 1\n", false, "stopping");
  reply = get("/healthz");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "stopping\n");
}

// A loop that stops publishing is reported, with how long it has been.
TEST_F(MetricsServerTest, StalePageTurnsHealthTo503) {
  start(std::chrono::milliseconds(1000));
  server_->publish("lobby_users 0\n", true, "");
  EXPECT_EQ(get("/healthz").status, 200);
  // More than twice the limit of 1000 ms, so the page is clearly stale when it is asked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const HttpReply reply = get("/healthz");
  EXPECT_EQ(reply.status, 503);
  // rfind with position 0 is a test for a prefix; the rest of the body holds the elapsed time,
  // which varies.
  EXPECT_EQ(reply.body.rfind("the server loop has published nothing for ", 0), 0u) << reply.body;
  server_->publish("lobby_users 0\n", true, "");
  EXPECT_EQ(get("/healthz").status, 200) << "a fresh page is healthy again";
}

TEST_F(MetricsServerTest, MetricsServeThePageAndTheProcessFigures) {
  start();
  server_->publish("# TYPE lobby_users gauge\nlobby_users 7\n", true, "");
  const HttpReply reply = get("/metrics");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.headers.find("text/plain; version=0.0.4"), std::string::npos) << reply.headers;
  // The published page comes first and unchanged, and the process figures follow it.
  EXPECT_EQ(reply.body.rfind("# TYPE lobby_users gauge\nlobby_users 7\n", 0), 0u) << reply.body;
  for (const char* name : {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
                           "process_max_fds ", "process_start_time_seconds "}) {
    // The line feed in front and the space at the end of the name make this match a sample line
    // only, not a HELP or TYPE comment that mentions the name.
    EXPECT_NE(reply.body.find(std::string("\n") + name), std::string::npos) << name;
  }
}

// A known path with a wrong method gives 405, an unknown path 404. "/metrics/x" shows that the
// path must match as a whole and not just by its beginning.
TEST_F(MetricsServerTest, OtherPathsAndMethodsAreRefused) {
  start();
  const struct {
    const char* method;
    const char* path;
    int status;
  } cases[] = {{"GET", "/", 404}, {"GET", "/metrics/x", 404}, {"POST", "/metrics", 405}, {"DELETE", "/healthz", 405}};
  for (const auto& c : cases) {
    EXPECT_EQ(get(c.path, c.method).status, c.status) << c.method << " " << c.path;
  }
  // 503 is the right answer here because nothing has been published yet.
  EXPECT_EQ(get("/healthz", "HEAD").status, 503) << "HEAD is answered like GET";
}

TEST_F(MetricsServerTest, AnAddressInUseIsAFailureWithItsReason) {
  start();
  MetricsServer second;
  // The first server still listens on this exact address and port, so the second cannot bind.
  EXPECT_FALSE(second.start(server_->boundAddress()));
  EXPECT_FALSE(second.error().empty());
}

// Buckets are cumulative and end in +Inf, which equals the count.
TEST(MetricsHistogram, BucketsAreCumulative) {
  MetricsHistogram histogram;
  // Bounds are inclusive: 50 and 100 microseconds both fall under 0.0001 s, 400 makes it 3 at
  // 0.0005, and 100000 lands exactly on 0.1 as the fourth. 3000000 is above 2.5 s and shows up
  // only in +Inf.
  for (const int64_t micros : {50, 100, 400, 100000, 3000000}) histogram.observe(micros);
  MetricsText page;
  histogram.write(page, "x_seconds", "help");
  const std::string& text = page.text();
  EXPECT_NE(text.find("x_seconds_bucket{le=\"0.0001\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x_seconds_bucket{le=\"0.0005\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x_seconds_bucket{le=\"0.1\"} 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x_seconds_bucket{le=\"2.5\"} 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x_seconds_bucket{le=\"+Inf\"} 5\n"), std::string::npos) << text;
  // The observations add up to 3100550 microseconds, written in seconds.
  EXPECT_NE(text.find("x_seconds_sum 3.10055\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x_seconds_count 5\n"), std::string::npos) << text;
}

TEST(MetricsText, LabelValuesAreEscaped) {
  // The value holds a quote, a backslash and a real line feed. Each becomes a two-character
  // escape, so the label stays on one line and its closing quote is unambiguous.
  EXPECT_EQ(MetricsText::label("name", "a\"b\\c\nd"), "name=\"a\\\"b\\\\c\\nd\"");
}

}  // namespace
