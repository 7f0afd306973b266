// One sigaction() call with an empty mask: the common step of installing
// the process's signal handlers and dispositions.
#pragma once

#include <signal.h>

// Sets what signal does: handler (or SIG_IGN, SIG_DFL) with flags. False
// when the platform refused.
inline bool setSignalAction(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  return sigaction(signal, &action, nullptr) == 0;
}
