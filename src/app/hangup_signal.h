// SIGHUP and SIGPIPE, the signals of the process besides the stop signals.
//
// SIGHUP asks for the log file to be reopened (after a log rotation); it
// does not end the server. Its handler only stores 1 into the flag it was
// given, a lock-free atomic byte; the main thread, which alone takes the
// signal, does the reopening when it sees the flag (server_thread.h). The
// handler stays installed, so every SIGHUP is served.
//
// SIGPIPE is ignored: a console or a peer that went away shows up as the
// EPIPE result of the write, which the writer handles, instead of ending
// the process.
#pragma once

#include <atomic>
#include <cstdint>

// Installs the SIGHUP handler. The flag must outlive every signal. False
// when the platform refused (SIGHUP then ends the process).
bool installHangupHandler(std::atomic<uint8_t>& reopenFlag);

// Sets SIGPIPE to be ignored by the whole process. False when refused.
bool ignoreBrokenPipes();
