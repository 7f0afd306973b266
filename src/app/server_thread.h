// The server thread: the one thread besides the main thread, on which the
// ServerManager does all its work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class ServerManager;

// How often the waiting main thread looks up from its wait for the server
// thread: the longest a SIGHUP waits before the log file is reopened.
inline constexpr int kWaitSliceMs = 100;

// Starts work on a new thread with SIGINT, SIGTERM and SIGHUP blocked
// there, and waits until it ends, calling betweenWaits (when given) on the
// calling thread every kWaitSliceMs meanwhile. False when the thread could
// not be made ("Could not start the server thread" on standard output).
bool runOnBlockedThread(const std::function<void()>& work,
                        const std::function<void()>& betweenWaits = {});

// The server thread's work: logs "Already started" (Net, Error) when the
// server runs already; otherwise sets running, runs the server, clears
// running.
void serveOnce(ServerManager& server);

// serveOnce() on the server thread, waited for; whenever reopenFlag has
// been set meanwhile (by SIGHUP), it is cleared, the log file reopened and
// the server asked to read its settings again.
bool runServerThread(ServerManager& server, std::atomic<uint8_t>& reopenFlag);
