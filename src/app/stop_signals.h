// The stop signals: SIGINT (Ctrl-C, the interrupt signal) and SIGTERM (the
// break signal of this platform). On Windows (stop_signals_windows.cpp)
// they are the console's control events: Ctrl-C and Ctrl-Break, and a
// closed console window, a log-off or a shut-down, which stop the server
// the same way.
//
// One handler serves both. It only stores 1 into the flag it was given, a
// lock-free atomic byte, which is async-signal-safe. It fires once per
// signal: SA_RESETHAND gives the signal its default action back, so a
// second signal of the same kind while the server stops ends the process
// at once.
//
// Only the main thread takes these signals: the server thread is started
// with both blocked (SignalsBlockedScope), so no signal ever interrupts its
// wait, and the main thread, waiting for the server thread, runs the
// handler. The same holds for SIGHUP (hangup_signal.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Installs the handler for SIGINT, then for SIGTERM. The flag must outlive
// every signal. False when the platform refused (the server then runs, but
// only a kill stops it).
bool installStopHandlers(std::atomic<uint8_t>& stopFlag);

// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread for the scope;
// threads created inside it inherit the blocked mask. The previous mask
// comes back at the end of the scope. (Nothing on Windows, which has no
// signal masks: its control events run on a thread of their own.)
class SignalsBlockedScope {
 public:
  SignalsBlockedScope();
  ~SignalsBlockedScope();
  SignalsBlockedScope(const SignalsBlockedScope&) = delete;
  SignalsBlockedScope& operator=(const SignalsBlockedScope&) = delete;

 private:
  struct SavedMask;
  std::unique_ptr<SavedMask> previous_;
};
