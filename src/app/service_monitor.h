// ServiceMonitor: how the process is seen from outside while it serves:
// the metrics endpoint ([Metrics] Listen of lobby.ini) and the systemd
// notifications (readiness, status, watchdog, stop).
//
// Made on the main thread before the server thread starts, it sets the
// server's hooks; everything else runs in them, on the server thread:
//   opened   starts the endpoint (when configured), publishes the first
//            page, sends READY=1
//   passed   feeds the pass-duration histogram; at most every
//            kPublishIntervalMs takes stats() (O(users)) and publishes the
//            page; every kStatusIntervalMs sends STATUS=; sends WATCHDOG=1
//            as often as systemd asked for
//   stopping publishes "stopping" (health 503), sends STOPPING=1
//   waiting  sends WATCHDOG=1 as often as systemd asked for, while the
//            first registration or the stop's unregistration runs
// A pass costs a histogram step and a clock read, unless a figure is due.
#pragma once

#include <cstdint>
#include <memory>

#include "report/metrics_histogram.h"
#include "report/metrics_server.h"
#include "report/systemd_notifier.h"

class ServerManager;
struct ServerStats;

class ServiceMonitor {
 public:
  static constexpr int64_t kPublishIntervalMs = 1000;
  static constexpr int64_t kStatusIntervalMs = 5000;

  explicit ServiceMonitor(ServerManager& server);
  // Clears the hooks and stops the endpoint; the server thread has ended.
  ~ServiceMonitor();
  ServiceMonitor(const ServiceMonitor&) = delete;
  ServiceMonitor& operator=(const ServiceMonitor&) = delete;

 private:
  void opened();
  void passed(int64_t passMicros);
  void stopping();
  // WATCHDOG=1 when the interval systemd asked for has passed since the last.
  void feedWatchdog(int64_t now);
  // Starts the endpoint at the configured address; logs where, or why not.
  void startMetrics();
  void publish(const ServerStats& stats);
  bool inet() const;

  ServerManager& server_;
  SystemdNotifier notifier_;
  std::unique_ptr<MetricsServer> metrics_;
  MetricsHistogram passes_;
  int64_t lastPublishMs_ = 0;
  int64_t lastStatusMs_ = 0;
  int64_t lastWatchdogMs_ = 0;
};
