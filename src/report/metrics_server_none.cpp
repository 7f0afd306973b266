// A build without libmicrohttpd has no metrics endpoint: start() refuses,
// and the caller logs why ("Can not serve metrics at ...").
#include "report/metrics_server.h"

bool MetricsServer::start(const sockaddr_in& /*address*/) {
  error_ = "metrics are not part of this build";
  return false;
}

void MetricsServer::stop() {}

void MetricsServer::publish(std::string /*page*/, bool /*healthy*/, std::string /*reason*/) {}

MetricsServer::Answer MetricsServer::answer(const std::string& /*path*/) {
  return {404, "metrics are not part of this build\n", "text/plain; charset=utf-8"};
}

MetricsServer::Answer MetricsServer::health() { return answer("/healthz"); }
