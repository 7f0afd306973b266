// SystemdNotifier: the service manager's side channel, through
// libsystemd's sd_notify(): readiness, a status line, the stop, and the
// watchdog's keep-alive.
//
// Without systemd (no NOTIFY_SOCKET) every call does nothing and costs a
// look at the environment inside the library. The watchdog interval is
// read once, at construction: half of WATCHDOG_USEC, as the manual asks,
// when WATCHDOG_USEC is set for this process (WATCHDOG_PID, when set, must
// name it). Any thread may call; each call sends one datagram.
#pragma once

#include <cstdint>
#include <string>

class SystemdNotifier {
 public:
  SystemdNotifier();

  // "READY=1" with a first status line.
  void ready(const std::string& status);
  void status(const std::string& status);
  void stopping();
  void watchdog();

  // How often watchdog() is due; 0 when systemd watches nothing.
  int64_t watchdogIntervalMs() const { return watchdogIntervalMs_; }

 private:
  int64_t watchdogIntervalMs_ = 0;
};
