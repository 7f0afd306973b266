// The metrics endpoint on libmicrohttpd.
#include "report/metrics_server.h"

#include <microhttpd.h>

#include <cerrno>
#include <cstring>

#include "report/process_figures.h"

namespace {

// Requests are answered on the library's thread from state the owner's thread leaves behind.
// start() hands the daemon this object as the callback's argument; handleRequest() then gets an
// Answer from answer(), or makes a 405 itself, and queues it as a response. publish() replaces the
// page and health that answer() and health() read, all under mutex_. stop() ends the daemon before
// the object goes, so no callback meets a dead one.
constexpr char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kPlainType[] = "text/plain; charset=utf-8";

// The library's request callback: one answer per request, queued at the
// first call (no request here has a body worth waiting for).
MHD_Result handleRequest(void* server, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* /*uploadData*/, size_t* uploadSize,
                         void** /*requestState*/) {
  // A request body is never wanted; its bytes are taken and dropped.
  if (*uploadSize != 0) {
    *uploadSize = 0;
    // Nothing is queued on this path: MHD_YES keeps the connection going, and the library calls
    // again.
    return MHD_YES;
  }
  // HEAD takes the same path as GET; the library leaves the body out and sends the headers.
  const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  const MetricsServer::Answer reply =
      get ? static_cast<MetricsServer*>(server)->answer(url)
          : MetricsServer::Answer{MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n", kPlainType};
  // The library must copy the body, since reply is gone when this function returns and sending may
  // come later.
  MHD_Response* response =
      MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType);
  if (!get) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  // This gives up only this function's reference; a queued response keeps its own until it is
  // sent.
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

bool MetricsServer::start(const sockaddr_in& address) {
  stop();
  // The thread the library makes inherits the caller's signal mask; the
  // sockets are its own, and it never raises SIGPIPE (it sends with
  // MSG_NOSIGNAL).
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  // Cleared so that an error left by an earlier call is not reported as the reason.
  errno = 0;
  daemon_ = MHD_start_daemon(flags, ntohs(address.sin_port), nullptr, nullptr, &handleRequest, this,
                             MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                             MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress,
                             MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    error_ = errno != 0 ? std::strerror(errno) : "the HTTP server did not start";
    return false;
  }
  bound_ = address;
  // With port 0 the real port is known only after the bind; the library gives it in host byte
  // order.
  if (const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT); info != nullptr) {
    bound_.sin_port = htons(info->port);
  }
  return true;
}

void MetricsServer::stop() {
  if (daemon_ == nullptr) return;
  // This waits for the serving thread, so it must not be called with mutex_ held: a request in
  // progress may be waiting for it.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

void MetricsServer::publish(std::string page, bool healthy, std::string reason) {
  std::lock_guard lock(mutex_);
  // The old page leaves in the parameter, which is destroyed after the lock is released, so
  // freeing it holds up no scrape.
  page_.swap(page);
  healthy_ = healthy;
  reason_.swap(reason);
  published_ = true;
  publishedAt_ = std::chrono::steady_clock::now();
}

MetricsServer::Answer MetricsServer::health() {
  std::lock_guard lock(mutex_);
  if (!published_) return {MHD_HTTP_SERVICE_UNAVAILABLE, "starting\n", kPlainType};
  if (!healthy_) return {MHD_HTTP_SERVICE_UNAVAILABLE, reason_ + "\n", kPlainType};
  // Whole seconds, rounded down: with a limit of 45 s, an age of 45.9 s still passes and 46 s does
  // not.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - publishedAt_);
  if (age > staleAfter_) {
    return {MHD_HTTP_SERVICE_UNAVAILABLE,
            "the server loop has published nothing for " + std::to_string(age.count()) + " s\n", kPlainType};
  }
  return {MHD_HTTP_OK, "ok\n", kPlainType};
}

MetricsServer::Answer MetricsServer::answer(const std::string& path) {
  if (path == "/healthz") return health();
  if (path != "/metrics") return {MHD_HTTP_NOT_FOUND, "not found: try /metrics or /healthz\n", kPlainType};
  Answer page{MHD_HTTP_OK, {}, kExpositionType};
  {
    // The lock covers the copy only; the process figures are read without it, so publish() need
    // not wait for them.
    std::lock_guard lock(mutex_);
    page.body = page_;
  }
  MetricsText process;
  writeProcessFigures(readProcessFigures(), process);
  page.body += process.text();
  return page;
}
