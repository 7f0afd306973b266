// The lobby server's process entry: the start-up order, then the server
// thread, waited for.
#include <cstdio>
#include <memory>

#include "admin/admin_console.h"
#include "app/command_line.h"
#include "app/hangup_signal.h"
#include "app/server_thread.h"
#include "app/service_monitor.h"
#include "app/stop_signals.h"
#include "common/free_memory.h"
#include "config/default_ini_file.h"
#include "lobby/server_manager.h"
#include "net/net_manager.h"
#include "report/report_manager.h"

namespace {

// The process's one lobby server, made before main() runs.
ServerManager lobbyServer(netManager());
// Set by SIGHUP; the main thread reopens the log file when it sees it and
// asks the server to read its settings again.
std::atomic<uint8_t> reopenRequested{0};

}  // namespace

int main(int argc, char** argv) {
  // Asking for help or the version touches no file of the working directory.
  if (argc == 2 && answerInformationRequest(argv[0], argv[1])) return 0;
  mapLargeBlocksApart();
  installStopHandlers(lobbyServer.stopRequested);
  installHangupHandler(reopenRequested);
  ignoreBrokenPipes();
  openLogFile("zorserver.log");
  createDefaultIniFile();
  setConsoleEcho(true);

  if (argc < 2) {
    printUsage(argc > 0 ? argv[0] : "");
    return 0;
  }
  std::printf("Press Ctrl-C to stop.\n");
  std::fflush(stdout);
  if (!readServerType(argv[1], lobbyServer.serverType)) {
    std::printf("Unknown server type\n");
    std::fflush(stdout);
    return 0;
  }
  readSettings(argc, argv, lobbyServer);
  lobbyServer.attachConsole(std::make_unique<AdminConsole>(lobbyServer, netManager()));

  ServiceMonitor monitor(lobbyServer);
  runServerThread(lobbyServer, reopenRequested);
  return 1;
}
