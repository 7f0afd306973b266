// The metrics endpoint and the systemd notifications, driven by the
// server's hooks.
#include "app/service_monitor.h"

#include "app/server_metrics.h"
#include "common/clock.h"
#include "config/listen_address.h"
#include "lobby/server_manager.h"
#include "report/report_manager.h"

// The hooks capture this, so the monitor must stay at one address while they are set. main creates
// it before the server thread starts, so the opened hook is in place in time.
ServiceMonitor::ServiceMonitor(ServerManager& server) : server_(server) {
  server_.hooks.opened = [this] { opened(); };
  server_.hooks.passed = [this](int64_t passMicros) { passed(passMicros); };
  server_.hooks.stopping = [this] { stopping(); };
  // Feeds the watchdog during waits too, so it does not depend on a pass ending.
  server_.hooks.waiting = [this] { feedWatchdog(steadyClock().nowMs()); };
}

ServiceMonitor::~ServiceMonitor() {
  // The server can outlive the monitor, so the hooks holding this are cleared first.
  server_.hooks = {};
  if (metrics_) metrics_->stop();
}

bool ServiceMonitor::inet() const { return server_.serverType == INET; }

void ServiceMonitor::opened() {
  startMetrics();
  const ServerStats stats = server_.stats();
  publish(stats);
  const int64_t now = steadyClock().nowMs();
  // All three intervals count from here, since opened has just published and reported.
  lastPublishMs_ = lastStatusMs_ = lastWatchdogMs_ = now;
  notifier_.ready(serverStatusLine(stats));
}

void ServiceMonitor::startMetrics() {
  const std::string& listen = server_.settings.metricsListen;
  ListenAddress address;
  // With no usable address metrics_ stays null, and the publishing code skips its work.
  if (listen.empty() || !parseListenAddress(listen, address)) return;
  auto metrics = std::make_unique<MetricsServer>();
  if (!metrics->start(address.socketAddress())) {
    logMessage(LogCategory::Server, LogLevel::Error, "Can not serve metrics at %s: %s", listen.c_str(),
               metrics->error().c_str());
    return;
  }
  // Kept only after a successful start, so a non-null metrics_ means a started endpoint.
  metrics_ = std::move(metrics);
  logMessage(LogCategory::Server, LogLevel::Info, "Metrics at http://%s/metrics",
             listenAddressText(metrics_->boundAddress()).c_str());
}

void ServiceMonitor::passed(int64_t passMicros) {
  passes_.observe(passMicros);
  const int64_t now = steadyClock().nowMs();
  feedWatchdog(now);
  const bool publishDue = metrics_ && now - lastPublishMs_ >= kPublishIntervalMs;
  const bool statusDue = now - lastStatusMs_ >= kStatusIntervalMs;
  // Stats are gathered only when something is due, and one copy then serves both uses.
  if (!publishDue && !statusDue) return;
  const ServerStats stats = server_.stats();
  if (publishDue) {
    publish(stats);
    lastPublishMs_ = now;
  }
  if (statusDue) {
    notifier_.status(serverStatusLine(stats));
    lastStatusMs_ = now;
  }
}

void ServiceMonitor::feedWatchdog(int64_t now) {
  const int64_t watchdogMs = notifier_.watchdogIntervalMs();
  // An interval of 0 or less turns the notifications off.
  if (watchdogMs > 0 && now - lastWatchdogMs_ >= watchdogMs) {
    notifier_.watchdog();
    lastWatchdogMs_ = now;
  }
}

void ServiceMonitor::publish(const ServerStats& stats) {
  if (!metrics_) return;
  std::string reason;
  const bool healthy = serverHealthy(stats, inet(), reason);
  metrics_->publish(serverMetricsPage(stats, inet(), passes_), healthy, std::move(reason));
}

void ServiceMonitor::stopping() {
  notifier_.stopping();
  // Bypasses serverHealthy: a stopping server is reported unhealthy even while its registration
  // stands.
  if (metrics_) metrics_->publish(serverMetricsPage(server_.stats(), inet(), passes_), false, "stopping");
}
