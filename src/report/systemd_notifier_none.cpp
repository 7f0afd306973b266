// Without systemd there is no service manager to tell: every call does
// nothing and the watchdog is never due.
#include "report/systemd_notifier.h"

SystemdNotifier::SystemdNotifier() = default;

void SystemdNotifier::ready(const std::string& /*status*/) {}

void SystemdNotifier::status(const std::string& /*status*/) {}

void SystemdNotifier::stopping() {}

void SystemdNotifier::watchdog() {}
