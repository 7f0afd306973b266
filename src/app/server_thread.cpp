// The server thread's start, the main thread's wait for it, and its entry.
#include "app/server_thread.h"

#include <chrono>
#include <cstdio>

#include "app/stop_signals.h"
#include "common/worker_thread.h"
#include "lobby/server_manager.h"
#include "report/report_manager.h"

bool runOnBlockedThread(const std::function<void()>& work, const std::function<void()>& betweenWaits) {
  WorkerThread thread;
  bool started = false;
  {
    // The new thread inherits the blocked mask; the main thread gets its
    // own back at the end of the scope and takes the signals from then on.
    SignalsBlockedScope blocked;
    started = thread.start(work);
  }
  if (!started) {
    std::printf("Could not start the server thread\n");
    std::fflush(stdout);
    return false;
  }
  while (!thread.joinFor(std::chrono::milliseconds(kWaitSliceMs))) {
    if (betweenWaits) betweenWaits();
  }
  return true;
}

void serveOnce(ServerManager& server) {
  if (server.running.load() != 0) {
    logMessage(LogCategory::Net, LogLevel::Error, "Already started");
    return;
  }
  server.running.store(1);
  server.run();
  server.running.store(0);
}

bool runServerThread(ServerManager& server, std::atomic<uint8_t>& reopenFlag) {
  return runOnBlockedThread([&server] { serveOnce(server); },
                            [&server, &reopenFlag] {
                              if (reopenFlag.exchange(0) == 0) return;
                              reopenLogFile();
                              server.reloadRequested.store(1);
                            });
}
