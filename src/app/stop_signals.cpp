#include "app/stop_signals.h"

#include <pthread.h>

namespace {

std::atomic<uint8_t>* stopFlag = nullptr;

extern "C" void onStopSignal(int /*signal*/) {
  if (stopFlag != nullptr) stopFlag->store(1);
}

bool installOne(int signal) {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  return sigaction(signal, &action, nullptr) == 0;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

bool installStopHandlers(std::atomic<uint8_t>& flag) {
  stopFlag = &flag;
  const bool interrupt = installOne(SIGINT);
  const bool brk = installOne(SIGTERM);
  return interrupt && brk;
}

SignalsBlockedScope::SignalsBlockedScope() {
  const sigset_t blocked = stopSignals();
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

SignalsBlockedScope::~SignalsBlockedScope() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
