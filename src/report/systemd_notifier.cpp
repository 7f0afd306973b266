// sd_notify() messages.
#include "report/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

SystemdNotifier::SystemdNotifier() {
  uint64_t micros = 0;
  // Dividing by 2000 halves the microseconds and turns them into milliseconds: 30000000 gives
  // 15000. A timeout under 2000 would give 0, which reads as no watchdog, so the floor is 1.
  if (sd_watchdog_enabled(0, &micros) > 0)
    watchdogIntervalMs_ = std::max<int64_t>(1, static_cast<int64_t>(micros / 2000));
}

void SystemdNotifier::ready(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }

void SystemdNotifier::status(const std::string& status) { sd_notify(0, ("STATUS=" + status).c_str()); }

void SystemdNotifier::stopping() { sd_notify(0, "STOPPING=1\nSTATUS=Stopping"); }

void SystemdNotifier::watchdog() { sd_notify(0, "WATCHDOG=1"); }
