// The stop signals' handler and the mask of the server thread.
#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include "app/signal_action.h"

namespace {

std::atomic<uint8_t>* stopFlag = nullptr;

extern "C" void onStopSignal(int /*signal*/) {
  if (stopFlag != nullptr) stopFlag->store(1);
}

bool installOne(int signal) { return setSignalAction(signal, onStopSignal, SA_RESETHAND); }

// The signals only the main thread takes: the two stop signals and the
// hang-up that asks for the log file to be reopened.
sigset_t mainThreadSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

bool installStopHandlers(std::atomic<uint8_t>& flag) {
  stopFlag = &flag;
  const bool interrupt = installOne(SIGINT);
  const bool brk = installOne(SIGTERM);
  return interrupt && brk;
}

struct SignalsBlockedScope::SavedMask {
  sigset_t mask;
};

SignalsBlockedScope::SignalsBlockedScope() : previous_(std::make_unique<SavedMask>()) {
  const sigset_t blocked = mainThreadSignals();
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_->mask);
}

SignalsBlockedScope::~SignalsBlockedScope() { pthread_sigmask(SIG_SETMASK, &previous_->mask, nullptr); }
