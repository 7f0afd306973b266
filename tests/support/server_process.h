// ServerProcess: the real lobby-server binary, run as a child process in a
// folder of the test's, with its console (standard output and error)
// captured and its standard input at /dev/null (or, asked for, a pipe that
// stays open and never carries a byte).
//
// The console is a pipe that is read only while a test waits for output
// (waitForOutput, output, listenPort, waitExit): a test that calls none of
// them leaves it unread, like a console nobody reads.
//
// Every wait is bounded by a time-out; the destructor kills a server that
// is still running, so a failed test never leaves one behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// The path of the server binary that the tests were built with.
std::string serverBinaryPath();
// Whether LOBBY_TEST_SERVER_COMMAND runs another program in place of that
// binary (the Windows build under Wine: "wine .../lobby-server.exe"; the
// command's words are split at spaces). The server is then started as
// that command and the test's arguments, and a SIGTERM sent to it becomes
// a SIGINT (Ctrl-C), the one stop request Windows has; the console's and
// the log's CR LF line ends read as LF.
bool serverRunsThroughACommand();

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Before start(): standard input is a pipe the test holds open and never
  // writes to, as in "sleep 8 | lobby-server ...", instead of /dev/null.
  void keepInputOpen() { keepInputOpen_ = true; }
  // Starts the binary with args (argv[1..]) in folder.
  bool start(const std::filesystem::path& folder, const std::vector<std::string>& args,
             const std::string& binary = serverBinaryPath());
  // Starts "LAN 16 test 0 EU"-style servers and waits for the listener;
  // returns the port the server listens on, or 0.
  uint16_t startLan(const std::filesystem::path& folder, int maxConnections = 16);

  // Waits until the console shows text; true when it did in time.
  bool waitForOutput(const std::string& text, int timeoutMs = 5000);
  // The console text read so far (reads what is available now first).
  const std::string& output();
  // The port of the "Listener at port %d" line, waiting for it; 0 if none.
  uint16_t listenPort(int timeoutMs = 5000);
  // Closes the test's end of the console: the server's next console write
  // fails with EPIPE.
  void closeConsole();

  // zorserver.log as it is on disk now (the server flushes it every pass).
  std::string logText() const;
  // Waits until zorserver.log holds text; true when it did in time.
  bool waitForLog(const std::string& text, int timeoutMs = 5000) const;
  // How often text stands in zorserver.log.
  int countInLog(const std::string& text) const;
  // Waits until text stands at least count times in zorserver.log.
  bool waitForLogCount(const std::string& text, int count, int timeoutMs = 5000) const;

  void signal(int number);
  // Waits for the process to end: its exit status, 128 + the signal that
  // ended it, or -1 when it did not end in time. The console is read
  // meanwhile, unless readConsole is kLeaveConsoleUnread.
  static constexpr bool kLeaveConsoleUnread = false;
  int waitExit(int timeoutMs = 10000, bool readConsole = true);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  void drain(int timeoutMs);

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int console_ = -1;
  bool keepInputOpen_ = false;
  int input_ = -1;  // the test's end of the server's open input
  std::string output_;
};
