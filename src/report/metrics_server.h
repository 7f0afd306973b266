// MetricsServer: the HTTP endpoint that Prometheus scrapes and a health
// check polls, served by GNU libmicrohttpd on a thread of its own.
//
//   GET /metrics  the page last published, then the process_* figures
//                 read at the scrape (text exposition format)
//   GET /healthz  200 "ok", or 503 with a one-line reason: nothing
//                 published yet, the publisher said unhealthy, or the last
//                 page is older than staleAfter (the loop stopped turning)
//
// The server thread publishes a finished page and its health now and then
// (publish() swaps them in under a mutex, held only for the swap); a
// scrape copies them under the same mutex and never touches the state
// they came from, so a slow or stuck scraper cannot slow the loop. The
// library bounds what clients can take: kMaxConnections at once, at most
// kMaxConnectionsPerAddress from one address, each closed after
// kConnectionTimeoutSeconds of silence.
#pragma once

#include "common/socket_address.h"

#include <chrono>
#include <mutex>
#include <string>

struct MHD_Daemon;

class MetricsServer {
 public:
  static constexpr unsigned kMaxConnections = 16;
  static constexpr unsigned kMaxConnectionsPerAddress = 4;
  static constexpr unsigned kConnectionTimeoutSeconds = 10;
  // A pass that runs a master-list exchange may take some 30 s (two
  // fetches and their connects); a page older than this means the loop
  // is stuck.
  static constexpr std::chrono::milliseconds kStaleAfter{45000};

  explicit MetricsServer(std::chrono::milliseconds staleAfter = kStaleAfter) : staleAfter_(staleAfter) {}
  ~MetricsServer() { stop(); }
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds address (port 0: a free one) and starts serving. False, with
  // error() saying why, when the address cannot be bound.
  bool start(const sockaddr_in& address);
  // Ends the serving thread; open scrapes are cut. Safe to call twice.
  void stop();
  // The address bound, with the port the system chose for port 0.
  const sockaddr_in& boundAddress() const { return bound_; }
  const std::string& error() const { return error_; }

  // The page /metrics serves from now on, and the health /healthz reports
  // (reason: why not, one line). Cost: a swap under the mutex.
  void publish(std::string page, bool healthy, std::string reason);

  // What a GET of path answers: HTTP status, body, content type. Called
  // on the library's thread for every request.
  struct Answer {
    unsigned status;
    std::string body;
    const char* contentType;
  };
  Answer answer(const std::string& path);

 private:
  Answer health();

  const std::chrono::milliseconds staleAfter_;
  MHD_Daemon* daemon_ = nullptr;
  sockaddr_in bound_{};
  std::string error_;

  std::mutex mutex_;
  std::string page_;
  bool published_ = false;
  bool healthy_ = false;
  std::string reason_;
  std::chrono::steady_clock::time_point publishedAt_;
};
