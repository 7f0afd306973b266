// A platform without SIGHUP and SIGPIPE (Windows): the log file is not
// reopened by a signal, and a write to a closed pipe or socket fails with
// its own error instead of raising anything. Both calls do nothing.
#include "app/hangup_signal.h"

bool installHangupHandler(std::atomic<uint8_t>& /*reopenFlag*/) { return true; }

bool ignoreBrokenPipes() { return true; }
