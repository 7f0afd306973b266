// The stop handler on Windows: one console control handler for every
// event that means "stop".
//
// Ctrl-C and Ctrl-Break only store 1 into the flag, once each: the second
// event of the same kind is left to the system's default handler, which
// ends the process at once. A closed console window, a log-off and a
// shut-down store 1 as well; for those the system ends the process as
// soon as the handler returns, so the handler waits instead (the system
// gives it some 5 seconds) while the server thread stops in order and
// main() returns, which ends the process and the wait with it.
#include <windows.h>

#include "app/stop_signals.h"

namespace {

// Shorter than the 5 seconds the system gives a handler of a closing
// console before it ends the process itself.
constexpr DWORD kClosingConsoleWaitMs = 4500;

std::atomic<uint8_t>* stopFlag = nullptr;
std::atomic<bool> interruptSeen{false};
std::atomic<bool> breakSeen{false};

BOOL WINAPI onControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      if (interruptSeen.exchange(true)) return FALSE;
      break;
    case CTRL_BREAK_EVENT:
      if (breakSeen.exchange(true)) return FALSE;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (stopFlag != nullptr) stopFlag->store(1);
      ::Sleep(kClosingConsoleWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
  if (stopFlag != nullptr) stopFlag->store(1);
  return TRUE;
}

}  // namespace

bool installStopHandlers(std::atomic<uint8_t>& flag) {
  stopFlag = &flag;
  return ::SetConsoleCtrlHandler(onControlEvent, TRUE) != 0;
}

struct SignalsBlockedScope::SavedMask {};

SignalsBlockedScope::SignalsBlockedScope() = default;

SignalsBlockedScope::~SignalsBlockedScope() = default;
