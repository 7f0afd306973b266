// The SIGHUP handler and the SIGPIPE disposition.
#include "app/hangup_signal.h"

#include "app/signal_action.h"

namespace {

std::atomic<uint8_t>* reopenRequest = nullptr;

extern "C" void onHangup(int /*signal*/) {
  if (reopenRequest != nullptr) reopenRequest->store(1);
}

}  // namespace

bool installHangupHandler(std::atomic<uint8_t>& reopenFlag) {
  reopenRequest = &reopenFlag;
  // SA_RESTART: a SIGHUP never turns a slow call of the main thread into
  // an error of its own. No SA_RESETHAND: every SIGHUP is served.
  return setSignalAction(SIGHUP, onHangup, SA_RESTART);
}

bool ignoreBrokenPipes() { return setSignalAction(SIGPIPE, SIG_IGN, 0); }
