// lobby-cli's stop on Windows: Ctrl-C, Ctrl-Break and a closing console
// set a flag; the waits are cut into slices, so the flag is seen soon.
#include <windows.h>

#include <atomic>

#include "lobby-cli/cli_session.h"

namespace lobby_cli {
namespace {

std::atomic<bool> stopRequested{false};

BOOL WINAPI requestStop(DWORD /*event*/) {
  stopRequested.store(true);
  return TRUE;
}

}  // namespace

void installStopHandlers() { ::SetConsoleCtrlHandler(requestStop, TRUE); }

bool stopSignalled() { return stopRequested.load(); }

}  // namespace lobby_cli
