// lobby-cli's stop on POSIX: SIGINT and SIGTERM set a flag, without
// SA_RESTART, so a wait returns at once.
#include <signal.h>

#include <csignal>

#include "lobby-cli/cli_session.h"

namespace lobby_cli {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

}  // namespace

void installStopHandlers() {
  struct sigaction action{};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait returns at once
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool stopSignalled() { return stopRequested != 0; }

}  // namespace lobby_cli
