// The server thread: the one thread besides the main thread, on which the
// ServerManager does all its work.
#pragma once

#include <functional>

class ServerManager;

// Starts work on a new thread with SIGINT and SIGTERM blocked there, and
// waits until it ends. False when the thread could not be made ("Could not
// start the server thread" on standard output).
bool runOnBlockedThread(const std::function<void()>& work);

// The server thread's work: logs "Already started" (Net, Error) when the
// server runs already; otherwise sets running, runs the server, clears
// running.
void serveOnce(ServerManager& server);

// serveOnce() on the server thread, waited for.
bool runServerThread(ServerManager& server);
